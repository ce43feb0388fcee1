#include "host/win32/HostObjects.h"

#include "host/Protocol.h"
#include "platform/win32/com/Automation.h"
#include "platform/win32/com/SystemCalls.h"

namespace tamboril::win32::standin {

namespace proto = tamboril::host;

STDMETHODIMP ModuleItems::Add(VARIANT item) {
  VARIANT v;
  VariantInit(&v);
  const HRESULT hr = VariantChangeType(&v, &item, 0, VT_I4);
  if (FAILED(hr)) return hr;
  return Guard([&] {
    items_.push_back(v.lVal);
    return S_OK;
  });
}

STDMETHODIMP ModuleItems::get_Count(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = static_cast<LONG>(items_.size());
  return S_OK;
}

STDMETHODIMP ModuleItems::get_Item(LONG index, VARIANT* item) {
  if (item == nullptr) return E_POINTER;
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

// Called inside Guard: the order and the report may need memory.
HRESULT ModuleInfo::Written(int n, const std::string& line) {
  if (n == failItem_) return failHr_;
  order_.push_back(n);
  if (report_) report_(line);
  return S_OK;
}

HRESULT ModuleInfo::GetText(int n, BSTR* v) {
  if (v == nullptr) return E_POINTER;
  *v = nullptr;
  return Guard([&] {
    *v = ToBstr(text_[n]);
    return S_OK;
  });
}
HRESULT ModuleInfo::PutText(int n, BSTR v) {
  return Guard([&] {
    std::string text = FromBstr(v);
    const HRESULT hr = Written(n, proto::ModuleLine(n, text));
    if (SUCCEEDED(hr)) text_[n] = std::move(text);
    return hr;
  });
}
HRESULT ModuleInfo::GetNumber(int n, LONG* v) {
  if (v == nullptr) return E_POINTER;
  *v = number_[n];
  return S_OK;
}
HRESULT ModuleInfo::PutNumber(int n, LONG v) {
  return Guard([&] {
    const HRESULT hr = Written(n, proto::ModuleLine(n, static_cast<int32_t>(v)));
    if (SUCCEEDED(hr)) number_[n] = v;
    return hr;
  });
}
STDMETHODIMP ModuleInfo::get_Item9(IDMXCTool** v) {
  if (v == nullptr) return E_POINTER;
  *v = ComPtr<IDMXCTool>(tool_).Detach();
  return S_OK;
}
STDMETHODIMP ModuleInfo::putref_Item9(IDMXCTool* v) {
  return Guard([&] {
    // The host knows the plug-in's window by what it answers for.
    std::string_view shown = "Nothing";
    if (v != nullptr) {
      ComPtr<IDMXCTool> tool;
      shown = SUCCEEDED(v->QueryInterface(IID_IDMXCTool, tool.PutVoid())) ? "frmTamboril" : "unknown object";
    }
    const HRESULT hr = Written(9, proto::ModuleObjectLine(9, shown));
    if (SUCCEEDED(hr)) tool_ = ComPtr<IDMXCTool>(v);
    return hr;
  });
}
STDMETHODIMP ModuleInfo::get_Items(IDMXCModuleItems** items) {
  if (items == nullptr) return E_POINTER;
  items_->AddRef();
  *items = items_;
  return S_OK;
}

ModuleInfoClass::ModuleInfoClass(Report report) {
  // Every object made is kept for the tests, even one whose interface was not there.
  auto make = [report = std::move(report)]() noexcept -> ModuleInfo* {
    try {
      auto object = ComPtr<ModuleInfo>::Attach(new ModuleInfo(report));
      ModuleInfo::made().push_back(object);
      return object.Detach();
    } catch (...) {
      return nullptr;
    }
  };
  auto factory = ComPtr<IClassFactory>::Attach(new ClassFactory<ModuleInfo, decltype(make)>(std::move(make)));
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
      return Guard([&] {
        Record(proto::HostUserInteractionLine());
        return S_OK;
      });
    case kSend: {
      if (argc != 3 || params->rgvarg == nullptr) return DISP_E_BADPARAMCOUNT;
      LONG values[3] = {};
      VARTYPE types[3] = {};
      for (UINT i = 0; i < 3; ++i) {
        VARIANT& arg = params->rgvarg[2 - i];  // last argument first
        VARIANT v;
        VariantInit(&v);
        if (FAILED(VariantChangeType(&v, &arg, 0, VT_I4))) return DISP_E_TYPEMISMATCH;
        values[i] = v.lVal;
        types[i] = arg.vt;
      }
      return Guard([&] {
        sendTypes_ = std::string(TypeName(types[0])) + ' ' + TypeName(types[1]) + ' ' + TypeName(types[2]);
        Record(proto::HostSendLine(values[0], values[1], values[2]));
        return S_OK;
      });
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

void RecordingHelper::Record(std::string line) {
  calls_.push_back(std::move(line));
  if (report_) report_(calls_.back());
}

HRESULT RegisterHostLibrary(const std::wstring& path) {
  ComPtr<ITypeLib> library;
  return LoadTypeLibEx(path.c_str(), REGKIND_REGISTER, library.Put());
}

std::wstring BesideThisProgram(const wchar_t* name) {
  const std::wstring p = ThisModulePath();
  const size_t slash = p.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1)) + name;
}

}  // namespace tamboril::win32::standin
