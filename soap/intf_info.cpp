/*
 * Gives type kinds their names as text and looks up an interface's methods by name.
 */
#include "soap/intf_info.h"

namespace soap {

const char* TypeKindName(TypeKind kind) {
  switch (kind) {
    case TypeKind::UString:
      return "UString";
    case TypeKind::Integer:
      return "Integer";
    case TypeKind::Float:
      return "Float";
    case TypeKind::Enumeration:
      return "Enumeration";
    case TypeKind::Class:
      return "Class";
    case TypeKind::Set:
      return "Set";
    case TypeKind::Method:
      return "Method";
    case TypeKind::Array:
      return "Array";
    case TypeKind::DynArray:
      return "DynArray";
    case TypeKind::Record:
      return "Record";
    case TypeKind::Interface:
      return "Interface";
  }
  // Reached only by a value outside the listed kinds.
  return "Unknown";
}

// The match is exact, including case, and the first one wins. The pointer refers into methods, so
// it must not outlive this object or a change to that list.
const MethodInfo* InterfaceInfo::FindMethod(const std::string& methodName) const {
  for (const auto& m : methods)
    if (m.name == methodName) return &m;
  return nullptr;
}

}  // namespace soap
