// Throughput of the server log against the raw file system.
//
// Writes 1,000,000 records through ServerLogWrite into a temporary folder, reads them all back
// with ServerLogRead, and runs a plain sequential write(2) per record and read(2) of the same
// bytes in the same folder for comparison. Prints records per second and the ratio to the
// plain figure. Usage: orvex_server_log_bench [records]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "log/server_log.h"
#include "log/server_log_format.h"
#include "platform/clock.h"
#include "platform/state_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string Name(int i) { return "Nightly backup " + std::to_string(i % 100); }
std::string Message(int i) { return i % 3 == 0 ? "Job Running" : "Job Success. Exit Status: 0"; }

void PrintRow(const char* what, int records, double log_seconds, double plain_seconds) {
  const double log_rate = records / log_seconds;
  const double plain_rate = records / plain_seconds;
  std::printf("%-6s server log %12.0f records/s   plain %12.0f records/s   ratio %.2f\n", what,
              log_rate, plain_rate, log_rate / plain_rate);
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 1000000;
  if (records <= 0) {
    std::fprintf(stderr, "usage: %s [records]\n", argv[0]);
    return 2;
  }
  std::string folder = orvex::TemporaryDirectory() + "/orvex-log-bench-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  struct RemoveFolder {
    std::string path;
    ~RemoveFolder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } remove_folder{folder};
  const std::string log_path = folder + "/OrvexSvrLog.Dat";
  const std::string plain_path = folder + "/plain.dat";
  int status = 0;
  {
    orvex::ServerLog log(log_path, folder + "/OrvexSvrLog.Temp");
    if (!log.ServerLogInit()) return 1;

    auto started = Clock::now();
    for (int i = 0; i < records; ++i) {
      if (!log.ServerLogWrite(8, i % 100 + 1, 8, Name(i), 45000.5, Message(i))) {
        std::fprintf(stderr, "write %d failed\n", i);
        return 1;
      }
    }
    const double log_write = Seconds(started);

    started = Clock::now();
    orvex::LogColumns columns;
    const int32_t n = log.ServerLogRead(0, 0, 0, 0, 0, columns);
    const double log_read = Seconds(started);
    if (n != records) {
      std::fprintf(stderr, "read %d records, expected %d\n", n, records);
      status = 1;
    }
    columns = orvex::LogColumns();

    // The same records, encoded the same way and written with one write(2) each, but without
    // the lock, the queue and the clock.
    const double now = orvex::ProcessClock().NowOle().value();
    const int out = ::open(plain_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0640);
    std::string record;
    started = Clock::now();
    for (int i = 0; i < records; ++i) {
      orvex::log_format::RecordView v;
      v.header.log_time = now;
      v.header.run_time = 45000.5;
      v.header.kind = 8;
      v.header.object_id = i % 100 + 1;
      v.header.flags = 8;
      const std::string name = Name(i);
      const std::string message = Message(i);
      v.name = name;
      v.message = message;
      record.clear();
      orvex::log_format::AppendRecord(v, &record);
      if (::write(out, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
        std::perror("write");
        return 1;
      }
    }
    const double plain_write = Seconds(started);
    ::close(out);

    const int in = ::open(plain_path.c_str(), O_RDONLY);
    std::string block(1 << 20, '\0');
    uint64_t bytes = 0;
    started = Clock::now();
    for (ssize_t r; (r = ::read(in, block.data(), block.size())) > 0;) bytes += r;
    const double plain_read = Seconds(started);
    ::close(in);

    std::printf("%d records, %.1f MB log file\n", records,
                std::filesystem::file_size(log_path) / 1e6);
    PrintRow("write", records, log_write, plain_write);
    PrintRow("read", records, log_read, plain_read);
    if (bytes != std::filesystem::file_size(log_path)) {
      std::fprintf(stderr, "plain file differs in size from the log\n");
      status = 1;
    }
  }
  return status;
}
