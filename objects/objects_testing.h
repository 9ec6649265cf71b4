// An ObjectRuntime for tests and benchmarks: its own catalogue and manual clock, an optional
// server log and message manager, the class factories the test registers, a count of the store
// saves that changes asked for and, when the test sets one, the object store they save.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "automation/server/class_factory.h"
#include "objects/object_runtime.h"
#include "store/object_store.h"

namespace orvex {

class TestObjectRuntime : public ObjectRuntime {
 public:
  Catalogue& catalogue() override { return catalogue_; }
  const Clock& clock() const override { return clock_; }
  OleDate start_time() const override { return start_time_; }
  std::shared_ptr<AutomationObject> message_manager() override { return manager_; }
  ServerLog* server_log() override { return log_.get(); }
  std::string computer_name() const override { return computer_name_; }
  HrOr<std::shared_ptr<AutomationObject>> CreateInstance(const ClassInfo& class_info) override {
    const ObjectFactory* factory = factories_.Find(class_info.clsid);
    if (factory == nullptr) return HrError{REGDB_E_CLASSNOTREG};
    return (*factory)();
  }
  void SaveObjectStore() override {
    ++saves_;
    if (store_ != nullptr) store_->SaveLoadData(StoreAction::kSave);
  }
  bool ObjectStoreHasRoomFor(uint64_t growth) override {
    return store_ == nullptr || store_->HasRoomFor(growth);
  }
  std::shared_ptr<PerfQuery> performance_query() override { return query_; }
  JobLaunchServices* job_launch() override { return job_launch_; }
  AlertMailSettings alert_mail() const override { return alert_mail_; }

  // Serves the class of T (its static Class()): each creation makes a new T on this runtime.
  template <typename T>
  void Serve() {
    factories_.Register(T::Class(), [this]() -> HrOr<std::shared_ptr<AutomationObject>> {
      return std::shared_ptr<AutomationObject>(std::make_shared<T>(*this));
    });
  }

  ManualClock& manual_clock() { return clock_; }
  ClassFactoryTable& factories() { return factories_; }
  void set_message_manager(std::shared_ptr<AutomationObject> manager) {
    manager_ = std::move(manager);
  }
  void set_server_log(std::unique_ptr<ServerLog> log) { log_ = std::move(log); }
  void set_computer_name(std::string name) { computer_name_ = std::move(name); }
  void set_performance_query(std::shared_ptr<PerfQuery> query) { query_ = std::move(query); }
  // The store that saves write (null: none); it must outlive its use here.
  void set_object_store(ObjectStore* store) { store_ = store; }
  // What jobs run with (null: none); it must outlive its use here.
  void set_job_launch(JobLaunchServices* services) { job_launch_ = services; }
  void set_alert_mail(AlertMailSettings mail) { alert_mail_ = std::move(mail); }
  int saves() const { return saves_.load(); }

 private:
  Catalogue catalogue_;
  JobLaunchServices* job_launch_ = nullptr;
  AlertMailSettings alert_mail_;
  ManualClock clock_{*OleDate(46001.5).ToTimePoint()};
  OleDate start_time_{46000.25};
  std::shared_ptr<AutomationObject> manager_;
  std::unique_ptr<ServerLog> log_;
  std::string computer_name_ = "TESTHOST";
  ClassFactoryTable factories_;
  std::atomic<int> saves_{0};
  std::shared_ptr<PerfQuery> query_;
  ObjectStore* store_ = nullptr;
};

}  // namespace orvex
