/*
 * Turns the core's calls on the host's objects into IDispatch calls. For the helper, a sub-object
 * is fetched by name and a method is invoked on it. For the module information, Open reads the
 * declaration into two parallel lists, lets the core's layout pick from them by index and keeps
 * the picked calls. Set then converts one value and puts it, and Collection fetches the object
 * whose Add takes the numbers. Open comes first, as it alone builds the adapter. Failures return
 * as a Status with the HRESULT and, for the module information, the text of an exception the host
 * raised.
 */
#include "platform/win32/com/HostAdapters.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/win32/com/Automation.h"
#include "platform/win32/com/ToolObject.h"
#include "plugin/ModuleInfoLayout.h"

namespace tamboril::win32 {

namespace {

// Succeeds only with a non-null object in `out`: a result that holds a null pointer becomes
// E_POINTER, so callers can invoke on it at once.
HRESULT GetObjectProperty(IDispatch* object, const wchar_t* name, ComPtr<IDispatch>& out) {
  VARIANT v;
  VariantInit(&v);
  // Both flags are given because a late-bound caller cannot tell whether the name is a property or
  // a method without arguments.
  HRESULT hr = InvokeByName(object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &v);
  if (FAILED(hr)) return hr;
  // Converts in place; on failure the variant keeps its old value, so the VariantClear below is
  // right either way. `out` is assigned before that clear, which drops the variant's own
  // reference.
  hr = VariantChangeType(&v, &v, 0, VT_DISPATCH);
  if (SUCCEEDED(hr)) out = ComPtr<IDispatch>(v.pdispVal);
  VariantClear(&v);
  if (SUCCEEDED(hr) && !out) hr = E_POINTER;
  return hr;
}

}  // namespace

Status LateBoundHelper::MyStreamUserInteraction() {
  ComPtr<IDispatch> stream;
  if (HRESULT hr = GetObjectProperty(helper_.Get(), L"MyStream", stream); FAILED(hr)) {
    return FailedCall("PluginHelper", "MyStream", hr);
  }
  if (HRESULT hr = InvokeByName(stream.Get(), L"UserInteraction", DISPATCH_METHOD, {}, nullptr);
      FAILED(hr)) {
    return FailedCall("PluginHelper", "MyStream.UserInteraction", hr);
  }
  return Status::Ok();
}

// The arguments go with the widths of the signature, one 32-bit and two 16-bit numbers. None of
// them owns memory, so there is nothing to clear after the call.
Status LateBoundHelper::MessagesSend(int32_t message, int16_t arg1, int16_t arg2) {
  ComPtr<IDispatch> messages;
  if (HRESULT hr = GetObjectProperty(helper_.Get(), L"Messages", messages); FAILED(hr)) {
    return FailedCall("PluginHelper", "Messages", hr);
  }
  VARIANTARG args[3];
  for (VARIANTARG& a : args) VariantInit(&a);
  args[0].vt = VT_I4;
  args[0].lVal = message;
  args[1].vt = VT_I2;
  args[1].iVal = arg1;
  args[2].vt = VT_I2;
  args[2].iVal = arg2;
  if (HRESULT hr = InvokeByName(messages.Get(), L"Send", DISPATCH_METHOD, args, nullptr); FAILED(hr)) {
    return FailedCall("PluginHelper", "Messages.Send", hr);
  }
  return Status::Ok();
}

namespace {

using Kind = DeclaredMember::Kind;
using Member = ModuleInfoAdapter::Member;

// Aliases and base interfaces followed this deep at most: a cyclic declaration ends here.
constexpr int kMaxDepth = 8;

// The cast makes negative identifiers and HRESULTs print as their bit pattern: -4 gives
// 0xFFFFFFFC. The longest text is 10 characters and a terminator, within the 16.
std::string Hex(long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

// A failed call of the host's: its HRESULT, and the text of the exception it raised, if any.
Status HostFailure(std::string_view what, HRESULT hr, const std::string& text) {
  std::string message = std::string(what) + ": " + HResultText(hr);
  if (!text.empty()) message += ": " + text;
  return Status::Fail("ModuleInfo", std::move(message), hr);
}

// Invoke, with an exception the host raises (DISP_E_EXCEPTION) turned back into its own code
// and text, as the host's method failed with them.
HRESULT Call(IDispatch* object, DISPID id, WORD flags, DISPPARAMS& params, VARIANT* result, std::string& text) {
  // Zeroed so that the strings and the callback are null if the host fills in only part of it;
  // SysFreeString accepts null.
  EXCEPINFO e{};
  UINT argError = 0;
  HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &e, &argError);
  if (hr != DISP_E_EXCEPTION) return hr;
  // A host may put off filling in the structure until asked, so this has to run before the code
  // and the strings are read.
  if (e.pfnDeferredFillIn != nullptr) e.pfnDeferredFillIn(&e);
  // A host that sets only wCode leaves scode at 0, which is no failure; DISP_E_EXCEPTION then
  // stands, so the call never turns into a success.
  if (FAILED(e.scode)) hr = e.scode;
  SysFreeString(e.bstrSource);
  SysFreeString(e.bstrHelpFile);
  try {
    // The three strings belong to the caller. The copy can throw, so the description is freed on
    // both ways out; the other two are already gone.
    text = FromBstr(e.bstrDescription);
  } catch (...) {
    SysFreeString(e.bstrDescription);
    throw;
  }
  SysFreeString(e.bstrDescription);
  return hr;
}

// A TYPEATTR or FUNCDESC, given back to its type information at the end of the scope.
template <class T, void (STDMETHODCALLTYPE ITypeInfo::*Release)(T*)>
class Described {
 public:
  explicit Described(ITypeInfo* info) : info_(info) {}
  ~Described() { if (p_ != nullptr) (info_->*Release)(p_); }
  Described(const Described&) = delete;
  Described& operator=(const Described&) = delete;
  T** Put() { return &p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }

 private:
  ITypeInfo* info_;
  T* p_ = nullptr;
};
using TypeAttr = Described<TYPEATTR, &ITypeInfo::ReleaseTypeAttr>;
using FuncDesc = Described<FUNCDESC, &ITypeInfo::ReleaseFuncDesc>;

// What a value of a declared type is to the layout, and how it is passed.
struct ValueType {
  Kind kind = Kind::Other;
  VARTYPE type = VT_EMPTY;
  bool byRef = false;
};

ValueType Classify(ITypeInfo* context, const TYPEDESC& t, int depth);

// A type that `ref` names in `context`: an interface is an object when pointed to, an alias
// is what it stands for, an enumeration a 32-bit number.
ValueType ClassifyNamed(ITypeInfo* context, HREFTYPE ref, bool pointedTo, int depth) {
  ComPtr<ITypeInfo> named;
  // Each alias adds one to the depth. From depth 0, a chain of eight aliases still resolves, its
  // target being classified at depth 8; a ninth gives Other.
  if (depth > kMaxDepth || FAILED(context->GetRefTypeInfo(ref, named.Put())) || !named) return {};
  TypeAttr attr(named.Get());
  if (FAILED(named->GetTypeAttr(attr.Put()))) return {};
  switch (attr->typekind) {
    case TKIND_DISPATCH:
    case TKIND_COCLASS:
      return pointedTo ? ValueType{Kind::Object, VT_DISPATCH} : ValueType{};
    case TKIND_INTERFACE:
      if (!pointedTo) return {};
      // Only an interface marked dual or dispatchable can be passed as VT_DISPATCH; another is
      // asked for as plain IUnknown.
      return {Kind::Object, (attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE)) ? VARTYPE{VT_DISPATCH}
                                                                                          : VARTYPE{VT_UNKNOWN}};
    case TKIND_ENUM:
      return pointedTo ? ValueType{Kind::Integer, VT_I4, true} : ValueType{Kind::Integer, VT_I4};
    case TKIND_ALIAS: {
      ValueType aliased = Classify(named.Get(), attr->tdescAlias, depth + 1);
      if (!pointedTo) return aliased;
      // One level of reference is all that can be passed on. An alias that already stands for a
      // pointer or an object is therefore refused when it is pointed to again.
      if (aliased.kind == Kind::Other || aliased.kind == Kind::Object || aliased.byRef) return {};
      aliased.byRef = true;
      return aliased;
    }
    default:
      return {};
  }
}

// Reduces a declared type to its kind, its VARTYPE and at most one level of reference. BSTR gives
// Text by value, BSTR* gives Text by reference, and BSTR** gives Other. Types not listed, such as
// floating-point numbers and dates, are Other too.
ValueType Classify(ITypeInfo* context, const TYPEDESC& t, int depth) {
  if (depth > kMaxDepth) return {};
  switch (t.vt) {
    case VT_BSTR:
      return {Kind::Text, VT_BSTR};
    case VT_I1: case VT_I2: case VT_I4: case VT_UI1: case VT_UI2: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_BOOL:
      return {Kind::Integer, t.vt};
    case VT_VARIANT:
      return {Kind::Variant, VT_VARIANT};
    case VT_DISPATCH: case VT_UNKNOWN:
      return {Kind::Object, t.vt};
    case VT_USERDEFINED:
      return ClassifyNamed(context, t.hreftype, false, depth);
    case VT_PTR: {
      if (t.lptdesc == nullptr) return {};
      // A pointer to a named type is handled apart from other pointers, because for an interface
      // the pointer is part of the object type and not a reference to a value. IFoo* is thus an
      // object by value, and IFoo** an object by reference.
      if (t.lptdesc->vt == VT_USERDEFINED) return ClassifyNamed(context, t.lptdesc->hreftype, true, depth + 1);
      ValueType pointed = Classify(context, *t.lptdesc, depth + 1);
      if (pointed.kind == Kind::Other || pointed.byRef) return {};
      pointed.byRef = true;
      return pointed;
    }
    default:
      return {};
  }
}

// One declared function as the layout sees it and as it is called.
void Describe(ITypeInfo* info, const FUNCDESC& f, DeclaredMember& member, Member& call) {
  member.id = f.memid;
  call.id = f.memid;
  const ELEMDESC* value = nullptr;  // the one argument a put takes
  const ELEMDESC* retval = nullptr;
  int values = 0;
  for (SHORT i = 0; i < f.cParams; ++i) {
    const ELEMDESC& p = f.lprgelemdescParam[i];
    // The locale and the return value are not arguments the caller supplies, so neither counts as
    // a value.
    if (p.paramdesc.wParamFlags & PARAMFLAG_FLCID) continue;
    if (p.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) { retval = &p; continue; }
    value = &p;
    ++values;
  }
  ValueType type;
  switch (f.invkind) {
    case INVOKE_PROPERTYPUT:
    case INVOKE_PROPERTYPUTREF:
      member.access = f.invkind == INVOKE_PROPERTYPUT ? DeclaredMember::Access::Put : DeclaredMember::Access::PutRef;
      call.flags = f.invkind == INVOKE_PROPERTYPUT ? DISPATCH_PROPERTYPUT : DISPATCH_PROPERTYPUTREF;
      if (values == 1) type = Classify(info, value->tdesc, 0);
      break;
    case INVOKE_PROPERTYGET:
      member.access = DeclaredMember::Access::Get;
      call.flags = DISPATCH_PROPERTYGET;
      // A dispinterface gives the value as the function's result, a vtable interface as its
      // [out, retval] argument.
      if (values == 0 && retval != nullptr && retval->tdesc.vt == VT_PTR && retval->tdesc.lptdesc != nullptr) {
        type = Classify(info, *retval->tdesc.lptdesc, 0);
      } else if (values == 0 && retval == nullptr) {
        type = Classify(info, f.elemdescFunc.tdesc, 0);
      }
      break;
    default:
      member.access = DeclaredMember::Access::Method;
      call.flags = DISPATCH_METHOD;
      break;
  }
  member.kind = type.kind;
  call.type = type.type;
  call.byRef = type.byRef;
}

// The two lists run in parallel: entry i of both describes the same function. The layout is worked
// out on `members`, and its indices are then used on `calls`.
struct Declaration {
  std::vector<DeclaredMember> members;
  std::vector<Member> calls;
};

// These two end the walk up the bases, so that QueryInterface, Invoke and the like are not taken
// for members of the host's object.
bool IsBase(const GUID& guid) { return IsEqualGUID(guid, IID_IUnknown) || IsEqualGUID(guid, IID_IDispatch); }

// The functions `info` declares in declaration order: for a vtable interface its bases'
// first, for a class those of its default interface.
HRESULT ReadMembers(ITypeInfo* info, Declaration& out, int depth) {
  if (depth > kMaxDepth) return TYPE_E_CIRCULARTYPE;
  TYPEKIND kind;
  WORD funcs = 0, impls = 0;
  {
    // The scope gives the attributes back before the recursion; the three values needed are copied
    // out.
    TypeAttr attr(info);
    if (HRESULT hr = info->GetTypeAttr(attr.Put()); FAILED(hr)) return hr;
    kind = attr->typekind;
    funcs = attr->cFuncs;
    impls = attr->cImplTypes;
  }
  if (kind == TKIND_COCLASS || (kind == TKIND_INTERFACE && impls > 0)) {
    // Index 0 is the base of an interface. For a class it is the fallback when no implemented
    // interface is marked as default; event sources are passed over, since the object calls those
    // and does not implement them.
    UINT pick = 0;
    for (UINT j = 0; kind == TKIND_COCLASS && j < impls; ++j) {
      INT flags = 0;
      if (SUCCEEDED(info->GetImplTypeFlags(j, &flags)) && (flags & IMPLTYPEFLAG_FDEFAULT) &&
          !(flags & IMPLTYPEFLAG_FSOURCE)) {
        pick = j;
        break;
      }
    }
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> inner;
    HRESULT hr = info->GetRefTypeOfImplType(pick, &ref);
    if (SUCCEEDED(hr)) hr = info->GetRefTypeInfo(ref, inner.Put());
    if (FAILED(hr)) return hr;
    GUID guid{};
    {
      TypeAttr attr(inner.Get());
      if (hr = inner->GetTypeAttr(attr.Put()); FAILED(hr)) return hr;
      guid = attr->guid;
    }
    if (kind == TKIND_COCLASS || !IsBase(guid)) {
      if (hr = ReadMembers(inner.Get(), out, depth + 1); FAILED(hr)) return hr;
    }
    // A class has no functions of its own, so its default interface has supplied everything.
    if (kind == TKIND_COCLASS) return S_OK;
  }
  if (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH) return TYPE_E_WRONGTYPEKIND;
  for (UINT i = 0; i < funcs; ++i) {
    FuncDesc f(info);
    if (HRESULT hr = info->GetFuncDesc(i, f.Put()); FAILED(hr)) return hr;
    DeclaredMember member;
    Member call;
    Describe(info, *f, member, call);
    BSTR name = nullptr;
    // A missing name is no failure: calls go by identifier, and messages then show the identifier
    // alone.
    if (SUCCEEDED(info->GetDocumentation(call.id, &name, nullptr, nullptr, nullptr))) {
      try {
        call.name = FromBstr(name);
      } catch (...) {
        SysFreeString(name);
        throw;
      }
      SysFreeString(name);
    }
    // Both entries are added even for functions of no use to the layout, which keeps the indices
    // of the two lists equal.
    out.members.push_back(member);
    out.calls.push_back(std::move(call));
  }
  return S_OK;
}

// The object's own type information, else the registered host library's declaration of the
// module-information interface.
HRESULT DeclarationOf(IDispatch* object, ComPtr<ITypeInfo>& out) {
  UINT count = 0;
  if (SUCCEEDED(object->GetTypeInfoCount(&count)) && count > 0 &&
      SUCCEEDED(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, out.Put())) && out) {
    return S_OK;
  }
  // A failed or empty answer above must leave nothing behind before the pointer is filled again.
  out.Reset();
  ComPtr<ITypeLib> library;
  HRESULT hr = HostTypeLib(library.Put());
  if (SUCCEEDED(hr)) hr = library->GetTypeInfoOfGuid(IID_IDMXCModuleInfo, out.Put());
  if (SUCCEEDED(hr) && !out) hr = E_POINTER;
  return hr;
}

std::string Named(const Member& m) {
  return m.name.empty() ? Hex(m.id) : m.name + ", " + Hex(m.id);
}

class ItemsAdapter final : public ModuleCollection {
 public:
  explicit ItemsAdapter(ComPtr<IDispatch> items) : items_(std::move(items)) {}
  // Add(item), by name, without the optional key and position.
  Status Add(int32_t item) override {
    // The identifier is looked up on the first Add and kept for the rest. A failed look-up leaves
    // the flag unset, so the next Add tries again.
    if (!addFound_) {
      LPOLESTR names[] = {const_cast<LPOLESTR>(L"Add")};
      const HRESULT hr = items_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &add_);
      if (FAILED(hr)) return HostFailure("the collection's Add", hr, {});
      addFound_ = true;
    }
    VARIANTARG arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = item;
    // One positional argument and no named ones; being a plain number, it needs no clearing.
    DISPPARAMS params{&arg, nullptr, 1, 0};
    std::string text;
    const HRESULT hr = Call(items_.Get(), add_, DISPATCH_METHOD, params, nullptr, text);
    return FAILED(hr) ? HostFailure("the collection's Add(" + std::to_string(item) + ")", hr, text) : Status::Ok();
  }

 private:
  ComPtr<IDispatch> items_;
  DISPID add_ = DISPID_UNKNOWN;
  bool addFound_ = false;
};

}  // namespace

// Leaves `out` untouched unless every step succeeds. Only the declaration is read here; no member
// of the host's object is called.
Status ModuleInfoAdapter::Open(ComPtr<IDispatch> object, std::unique_ptr<ModuleInfoAdapter>& out) {
  if (!object) return HostFailure("the host's module information", E_POINTER, {});
  ComPtr<ITypeInfo> info;
  HRESULT hr = DeclarationOf(object.Get(), info);
  if (FAILED(hr)) {
    return HostFailure("the host's module information is declared neither by its type information nor by a "
                       "registered DMXCTypeLib 2.5", hr, {});
  }
  Declaration declaration;
  if (hr = ReadMembers(info.Get(), declaration, 0); FAILED(hr)) {
    return HostFailure("reading the host's declaration of its module information", hr, {});
  }
  ModuleInfoLayout layout;
  TAMBORIL_TRY(LayOutModuleInfo(declaration.members, layout));
  std::array<Member, kModuleInfoItems> items;
  // The layout holds positions in declaration order. If its first entry is 4, items_[0], which is
  // item 1 for Set, becomes the fifth declared function.
  for (size_t i = 0; i < items.size(); ++i) items[i] = declaration.calls[layout.items[i]];
  // The constructor is private, so std::make_unique could not reach it.
  out.reset(new ModuleInfoAdapter(std::move(object), std::move(items), declaration.calls[layout.collection]));
  return Status::Ok();
}

// Items count from 1. The value is built in `given`, converted into `converted` and passed by
// value or by reference as declared; both variants are owned here and cleared on each way out
// after the conversion.
Status ModuleInfoAdapter::Set(int item, const ModuleValue& value) {
  if (item < 1 || item > kModuleInfoItems) return Status::Fail("ModuleInfo", "no item " + std::to_string(item));
  const Member& m = items_[static_cast<size_t>(item - 1)];
  const std::string what = "item " + std::to_string(item) + " (" + Named(m) + ")";
  // The value as the core gives it, then as the declaration asks for it.
  VARIANT given, converted;
  VariantInit(&given);
  VariantInit(&converted);
  if (const auto* text = std::get_if<std::string>(&value)) {
    // The type is set only after the string exists: if ToBstr throws, `given` is still an empty
    // variant.
    given.bstrVal = ToBstr(*text);
    given.vt = VT_BSTR;
  } else if (const auto* number = std::get_if<int32_t>(&value)) {
    given.vt = VT_I4;
    given.lVal = *number;
  } else {
    given.vt = VT_DISPATCH;
    // Detach hands the reference over to the variant, and VariantClear releases it.
    given.pdispVal = ToolObject::Acquire().Detach();
  }
  const bool object = given.vt == VT_DISPATCH;
  const bool takesObject = m.type == VT_DISPATCH || m.type == VT_UNKNOWN;
  HRESULT hr = S_OK;
  if (m.type == VT_VARIANT) hr = VariantCopy(&converted, &given);
  else if (object != takesObject) hr = DISP_E_TYPEMISMATCH;  // never an object's default value
  else hr = VariantChangeType(&converted, &given, 0, m.type);
  std::string text;
  if (SUCCEEDED(hr)) {
    VARIANTARG arg;
    VariantInit(&arg);
    if (!m.byRef) {
      // A shallow copy that shares the string or object with `converted`. Only `converted` is
      // cleared; clearing `arg` as well would free it twice.
      arg = converted;
    } else if (m.type == VT_VARIANT) {
      arg.vt = VT_BYREF | VT_VARIANT;
      arg.pvarVal = &converted;
    } else {
      // For a string this is VT_BYREF | VT_BSTR. The host gets the address of the value inside
      // `converted`, so if it replaces the string, the later clear frees the new one.
      arg.vt = static_cast<VARTYPE>(VT_BYREF | converted.vt);
      arg.byref = &converted.llVal;  // every member of the union starts here
    }
    // Automation requires the new value of a property put to be a named argument with this
    // identifier, for PROPERTYPUT and PROPERTYPUTREF alike.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&arg, &named, 1, 1};
    try {
      hr = Call(object_.Get(), m.id, m.flags, params, nullptr, text);
    } catch (...) {
      VariantClear(&converted);
      VariantClear(&given);
      throw;
    }
  }
  VariantClear(&converted);
  VariantClear(&given);
  return FAILED(hr) ? HostFailure(what, hr, text) : Status::Ok();
}

// Reads the property anew at each call and wraps the object it gives. A value that is no object
// fails in the conversion, and a null object gives E_POINTER; `out` is set only on success.
Status ModuleInfoAdapter::Collection(std::unique_ptr<ModuleCollection>& out) {
  const std::string what = "the collection (" + Named(collection_) + ")";
  VARIANT v;
  VariantInit(&v);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  std::string text;
  HRESULT hr = Call(object_.Get(), collection_.id, DISPATCH_PROPERTYGET, none, &v, text);
  ComPtr<IDispatch> items;
  if (SUCCEEDED(hr)) hr = VariantChangeType(&v, &v, 0, VT_DISPATCH);
  // Taken before the clear below, which releases the variant's reference.
  if (SUCCEEDED(hr)) items = ComPtr<IDispatch>(v.pdispVal);
  VariantClear(&v);
  if (SUCCEEDED(hr) && !items) hr = E_POINTER;
  if (FAILED(hr)) return HostFailure(what, hr, text);
  out = std::make_unique<ItemsAdapter>(std::move(items));
  return Status::Ok();
}

}  // namespace tamboril::win32
