#include "host/win32/HostObjects.h"

#include "platform/win32/com/Automation.h"

namespace tamboril::win32::standin {

template <class Interface>
HRESULT DualBase<Interface>::Load(ITypeInfo** out) {
  ComPtr<ITypeLib> library;
  HRESULT hr = HostTypeLib(library.Put());
  return FAILED(hr) ? hr : VtableTypeInfo(library.Get(), __uuidof(Interface), out);
}
template class DualBase<IDMXCModuleItems>;
template class DualBase<IDMXCModuleInfo>;

STDMETHODIMP ModuleItems::Add(VARIANT item) {
  VARIANT v;
  VariantInit(&v);
  const HRESULT hr = VariantChangeType(&v, &item, 0, VT_I4);
  if (FAILED(hr)) return hr;
  items_.push_back(v.lVal);
  return S_OK;
}

STDMETHODIMP ModuleItems::get_Count(LONG* count) {
  *count = static_cast<LONG>(items_.size());
  return S_OK;
}

STDMETHODIMP ModuleItems::get_Item(LONG index, VARIANT* item) {
  if (index < 1 || static_cast<size_t>(index) > items_.size()) return DISP_E_BADINDEX;
  VariantInit(item);
  item->vt = VT_I4;
  item->lVal = items_[static_cast<size_t>(index - 1)];
  return S_OK;
}

ModuleInfo::ModuleInfo(Report report) : report_(std::move(report)), items_(new ModuleItems()) {}
ModuleInfo::~ModuleInfo() { items_->Release(); }

std::vector<ComPtr<ModuleInfo>>& ModuleInfo::made() {
  static std::vector<ComPtr<ModuleInfo>> objects;
  return objects;
}

HRESULT ModuleInfo::Written(int n) {
  if (n == failItem_) return failHr_;
  order_.push_back(n);
  return S_OK;
}

HRESULT ModuleInfo::GetText(int n, BSTR* v) {
  *v = ToBstr(text_[n]);
  return S_OK;
}
HRESULT ModuleInfo::PutText(int n, BSTR v) {
  if (HRESULT hr = Written(n); FAILED(hr)) return hr;
  text_[n] = FromBstr(v);
  if (report_) {
    std::string line = "module ";
    line += std::to_string(n);
    line += ' ';
    line.append(text_[n]);
    report_(line);
  }
  return S_OK;
}
HRESULT ModuleInfo::GetNumber(int n, LONG* v) {
  *v = number_[n];
  return S_OK;
}
HRESULT ModuleInfo::PutNumber(int n, LONG v) {
  if (HRESULT hr = Written(n); FAILED(hr)) return hr;
  number_[n] = v;
  if (report_) report_("module " + std::to_string(n) + " " + std::to_string(v));
  return S_OK;
}
STDMETHODIMP ModuleInfo::get_Item9(IDMXCTool** v) {
  *v = ComPtr<IDMXCTool>(tool_).Detach();
  return S_OK;
}
STDMETHODIMP ModuleInfo::putref_Item9(IDMXCTool* v) {
  if (HRESULT hr = Written(9); FAILED(hr)) return hr;
  tool_ = ComPtr<IDMXCTool>(v);
  // The host knows the plug-in's window by what it answers for.
  std::string shown = "Nothing";
  if (v != nullptr) {
    ComPtr<IDMXCTool> tool;
    shown = SUCCEEDED(v->QueryInterface(IID_IDMXCTool, tool.PutVoid())) ? "frmTamboril" : "unknown object";
  }
  if (report_) report_("module 9 <" + shown + ">");
  return S_OK;
}
STDMETHODIMP ModuleInfo::get_Items(IDMXCModuleItems** items) {
  items_->AddRef();
  *items = items_;
  return S_OK;
}

namespace {
class ModuleInfoFactory final : public UnknownBase<IClassFactory> {
 public:
  explicit ModuleInfoFactory(Report report) : report_(std::move(report)) {}
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto object = ComPtr<ModuleInfo>::Attach(new ModuleInfo(report_));
    const HRESULT hr = object->QueryInterface(riid, out);
    if (SUCCEEDED(hr)) ModuleInfo::made().push_back(object);
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  Report report_;
};
}  // namespace

ModuleInfoClass::ModuleInfoClass(Report report) {
  auto factory = ComPtr<IClassFactory>::Attach(new ModuleInfoFactory(std::move(report)));
  hr_ = CoRegisterClassObject(CLSID_clsModuleInfo, factory.Get(), CLSCTX_INPROC_SERVER,
                              REGCLS_MULTIPLEUSE, &cookie_);
}

ModuleInfoClass::~ModuleInfoClass() {
  if (SUCCEEDED(hr_)) CoRevokeClassObject(cookie_);
}

namespace {
constexpr DISPID kMyStream = 1, kMessages = 2, kUserInteraction = 3, kSend = 4;
// The helper and its two sub-objects are one object here: any of the names on any of them.
const struct { const wchar_t* name; DISPID id; } kNames[] = {
    {L"MyStream", kMyStream}, {L"Messages", kMessages},
    {L"UserInteraction", kUserInteraction}, {L"Send", kSend}};

const char* TypeName(VARTYPE vt) {
  switch (vt) {
    case VT_I2: return "I2";
    case VT_I4: return "I4";
    case VT_UI1: return "UI1";
    case VT_R4: return "R4";
    case VT_R8: return "R8";
    case VT_BSTR: return "BSTR";
    default: return "other";
  }
}
}  // namespace

STDMETHODIMP RecordingHelper::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (count != 1) return DISP_E_UNKNOWNNAME;
  for (const auto& n : kNames) {
    if (lstrcmpiW(names[0], n.name) == 0) { ids[0] = n.id; return S_OK; }
  }
  ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP RecordingHelper::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO*, UINT*) {
  const UINT argc = params != nullptr ? params->cArgs : 0;
  switch (id) {
    case kMyStream:
    case kMessages:
      if (argc != 0) return DISP_E_BADPARAMCOUNT;
      if (result != nullptr) {
        VariantInit(result);
        result->vt = VT_DISPATCH;
        result->pdispVal = this;
        AddRef();
      }
      return S_OK;
    case kUserInteraction:
      if (argc != 0) return DISP_E_BADPARAMCOUNT;
      calls_.push_back("host UserInteraction");
      if (report_) report_(calls_.back());
      return S_OK;
    case kSend: {
      if (argc != 3) return DISP_E_BADPARAMCOUNT;
      std::string line = "host Send";
      sendTypes_.clear();
      for (UINT i = 0; i < 3; ++i) {
        VARIANT& arg = params->rgvarg[2 - i];  // last argument first
        VARIANT v;
        VariantInit(&v);
        if (FAILED(VariantChangeType(&v, &arg, 0, VT_I4))) return DISP_E_TYPEMISMATCH;
        line += ' ';
        line += std::to_string(v.lVal);
        if (i > 0) sendTypes_ += ' ';
        sendTypes_.append(TypeName(arg.vt));
      }
      calls_.push_back(line);
      if (report_) report_(line);
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

HRESULT RegisterHostLibrary(const std::wstring& path) {
  ComPtr<ITypeLib> library;
  return LoadTypeLibEx(path.c_str(), REGKIND_REGISTER, library.Put());
}

std::wstring BesideThisProgram(const wchar_t* name) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path);
  const size_t slash = p.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1)) + name;
}

}  // namespace tamboril::win32::standin
