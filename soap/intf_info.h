// Run-time description of an invokable interface: what the request builder and the response reader
// know of a contract's operations, parameters and results. A contract describes itself with these
// structures and registers them; the SOAP layer never sees the contract's C++ types.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace soap {

// Interface identifier, written as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
struct Guid {
  std::string text;
  friend bool operator==(const Guid&, const Guid&) = default;
  friend auto operator<=>(const Guid&, const Guid&) = default;
};

// The kinds of native type a parameter or result can have.
enum class TypeKind {
  UString,  // Unicode string
  Integer,
  Float,
  Enumeration,
  Class,  // an object derived from TRemotable
  Set,
  Method,  // method reference
  Array,   // static array
  DynArray,
  Record,
  Interface,
};

// Name of a kind as error messages spell it ("Record", "Interface", ...).
const char* TypeKindName(TypeKind kind);

struct TypeInfo {
  std::string name;  // native type name, the key of the type registry ("UnicodeString", "TXSDateTime")
  TypeKind kind = TypeKind::UString;
};

enum class ParamFlag : std::uint8_t {
  Const = 1,      // read-only input
  Var = 2,        // input and output
  Out = 4,        // output only
  Reference = 8,  // passed by reference
};

struct ParamInfo {
  std::string name;
  std::uint8_t flags = static_cast<std::uint8_t>(ParamFlag::Const);
  TypeInfo type;

  bool Has(ParamFlag f) const { return (flags & static_cast<std::uint8_t>(f)) != 0; }
  bool IsOutputOnly() const { return Has(ParamFlag::Out); }
};

struct MethodInfo {
  std::string name;
  std::vector<ParamInfo> params;  // declaration order
  TypeInfo result;
};

class IInvokable;
class THTTPRIO;

// Makes the object that implements an interface over a proxy component.
using ProxyMaker = std::shared_ptr<IInvokable> (*)(std::shared_ptr<THTTPRIO> rio);

struct InterfaceInfo {
  Guid guid;
  std::string name;
  std::string unitName;
  std::vector<MethodInfo> methods;  // after the base interface's own
  ProxyMaker makeProxy = nullptr;

  const MethodInfo* FindMethod(const std::string& methodName) const;
};

// The base of everything a proxy component can hand out.
class IInvokable {
 public:
  virtual ~IInvokable() = default;
};

// A remotable object written as one simple XML value (such as an XML Schema date-time).
class TRemotableXS {
 public:
  virtual ~TRemotableXS() = default;
  virtual std::string NativeToXS() const = 0;
};

// One argument of an operation call. A null object pointer is an object parameter given with no object.
using Argument = std::variant<std::string, const TRemotableXS*>;

}  // namespace soap
