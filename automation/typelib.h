// The type library: every automation interface and class of the system, as data.
//
// This one table is the single source of interface names, member names, DISPIDs, parameter
// names, types and directions. The server's Invoke checks and coerces arguments against it, the
// client proxies and orvexctl are generated from or checked against it, and the reference page
// docs/type-library.md is generated from it. Nothing is listed twice by hand.
//
// Conventions: members appear in slot order; a get/put property is two members with the same
// DISPID, the get first. Parameter types are automation VARTYPEs: VT_I2, VT_I4, VT_R8, VT_DATE,
// VT_BSTR, VT_BOOL, VT_DISPATCH, and VT_VARIANT for a parameter declared VARIANT (typically a
// SAFEARRAY inside). A parameter marked by reference (kInOut) travels in both directions.
// Besides the declaration, the table records two facts of the served objects that a client
// cannot see in a declaration: the element type of each array parameter (a body refuses an array
// of any other element type: an array of VARIANT holding texts is not an array of BSTR), and the
// PropertyChanged bit that each property put fires.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "automation/variant.h"

namespace orvex {

using DISPID = int32_t;

enum class ParamDir : uint8_t {
  kIn,      // in
  kOut,     // out only
  kInOut,   // by reference: in and out
  kRetval,  // the result (always last; at most one)
};

enum class MemberKind : uint8_t { kMethod, kPropertyGet, kPropertyPut };

struct ParamInfo {
  std::string_view name;
  VARTYPE vt;
  ParamDir dir;
  // For a VT_VARIANT parameter that carries a one-dimensional SAFEARRAY: the element type it
  // must have (input) or has (output). VT_EMPTY for every other parameter.
  VARTYPE element = VT_EMPTY;
};

struct MemberInfo {
  std::string_view name;
  DISPID dispid;
  MemberKind kind;
  std::vector<ParamInfo> params;
  // For a property put: the lPropertyMask of the PropertyChanged event that a successful put on
  // a published object fires; nullopt when it fires none.
  std::optional<uint32_t> changed_bit = std::nullopt;

  // Parameters the caller passes (kIn and kInOut), in declared order.
  size_t InputCount() const;
  // Parameters returned besides the result (kOut and kInOut), in declared order.
  size_t OutputCount() const;
  // The kRetval parameter, or null.
  const ParamInfo* Retval() const;
};

struct InterfaceInfo {
  std::string_view name;    // e.g. "IOrvexJob", "DIOrvexJobEvents"
  std::string_view iid;     // "{...}", fixed
  bool is_event_interface;  // a dispinterface that a class fires (source)
  std::vector<MemberInfo> members;
  // The members ordered by DISPID and kind, which FindMember searches in a few steps and a few
  // cache lines: it runs on every call, at both ends. Made by IndexMembers (TypeLibrary calls it
  // for its interfaces); while it is empty, FindMember goes through `members`.
  struct MemberKey {
    DISPID dispid;
    MemberKind kind;
    uint32_t index;  // into `members`
  };
  std::vector<MemberKey> member_index = {};

  void IndexMembers();
  // The member with this DISPID and kind; null when none.
  const MemberInfo* FindMember(DISPID dispid, MemberKind kind) const;
  // Members named `name` (ignoring case): one method, or a property's get and/or put.
  std::vector<const MemberInfo*> FindMembersByName(std::string_view name) const;
};

struct ClassInfo {
  std::string_view name;                 // e.g. "OrvexJob"
  std::string_view prog_id;              // version-independent, e.g. "OrvexSvc.OrvexJob"
  std::string_view versioned_prog_id;    // e.g. "OrvexSvc.OrvexJob.1"
  std::string_view description;          // e.g. "Orvex Job"
  std::string_view prog_id_description;  // the ProgIDs' description (usually = description)
  std::string_view clsid;                // "{...}", fixed
  std::string_view interface_name;       // the default (dual) interface
  std::string_view source_interface;     // the event interface; empty when none
  bool served_by_service;                // false for the client-side manager OrvexSvcMgr
};

class TypeLibrary {
 public:
  TypeLibrary(std::string_view libid, std::vector<InterfaceInfo> interfaces,
              std::vector<ClassInfo> classes);

  std::string_view libid() const { return libid_; }
  std::span<const InterfaceInfo> interfaces() const { return interfaces_; }
  std::span<const ClassInfo> classes() const { return classes_; }

  // By name (ignoring case) or by IID; null when unknown.
  const InterfaceInfo* FindInterface(std::string_view name_or_iid) const;
  // By either ProgID (ignoring case) or by CLSID; null when unknown.
  const ClassInfo* FindClass(std::string_view prog_id_or_clsid) const;

 private:
  std::string_view libid_;
  std::vector<InterfaceInfo> interfaces_;
  std::vector<ClassInfo> classes_;
  // Every name, IID, ProgID and CLSID in ASCII lower case -> its position in interfaces_ or
  // classes_, so that the lookups made for each object created cost one hash.
  // Keys in ASCII lower case, looked up by string_view without a copy.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
  };
  using Index = std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>>;
  Index interface_index_;
  Index class_index_;
};

// The system's type library.
const TypeLibrary& OrvexTypeLibrary();

}  // namespace orvex
