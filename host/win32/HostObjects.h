#pragma once
// The Windows stand-in host's own COM objects: the module-information class of DMXCTypeLib
// (served with CoRegisterClassObject) with its collection, and a helper object that records
// the plug-in's late-bound calls. Each reports what it is asked through a callback, as the
// line of the stand-in host's protocol (host/Protocol.h), so that the host prints it and the
// tests check it.
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/com/DualBase.h"
#include "platform/win32/com/Tamboril_h.h"

namespace tamboril::win32::standin {

// What the objects were asked: "module 3 Tamboril Plugin", "host Send 9 2 0", ...
using Report = std::function<void(const std::string& line)>;

class ModuleItems final : public DualBase<Dual<IDMXCModuleItems, HostTypeLib>> {
 public:
  STDMETHODIMP Add(VARIANT item) override;
  STDMETHODIMP get_Count(LONG* count) override;
  STDMETHODIMP get_Item(LONG index, VARIANT* item) override;
  const std::vector<LONG>& items() const { return items_; }

 private:
  std::vector<LONG> items_;
};

// Kinds as DMXCTypeLib.idl declares them; every write is reported and kept.
class ModuleInfo final : public DualBase<Dual<IDMXCModuleInfo, HostTypeLib>> {
 public:
  explicit ModuleInfo(Report report);
  ~ModuleInfo() override;

#define TAMBORIL_TEXT_ITEM(n)                                            \
  STDMETHODIMP get_Item##n(BSTR* v) override { return GetText(n, v); }  \
  STDMETHODIMP put_Item##n(BSTR v) override { return PutText(n, v); }
#define TAMBORIL_NUMBER_ITEM(n)                                          \
  STDMETHODIMP get_Item##n(LONG* v) override { return GetNumber(n, v); } \
  STDMETHODIMP put_Item##n(LONG v) override { return PutNumber(n, v); }
  TAMBORIL_TEXT_ITEM(1) TAMBORIL_TEXT_ITEM(2) TAMBORIL_TEXT_ITEM(3) TAMBORIL_TEXT_ITEM(4)
  TAMBORIL_NUMBER_ITEM(5) TAMBORIL_NUMBER_ITEM(6) TAMBORIL_NUMBER_ITEM(7)
  TAMBORIL_TEXT_ITEM(8)
  TAMBORIL_NUMBER_ITEM(10) TAMBORIL_NUMBER_ITEM(11) TAMBORIL_NUMBER_ITEM(12) TAMBORIL_NUMBER_ITEM(13)
#undef TAMBORIL_TEXT_ITEM
#undef TAMBORIL_NUMBER_ITEM
  STDMETHODIMP get_Item9(IDMXCTool** v) override;
  STDMETHODIMP putref_Item9(IDMXCTool* v) override;
  STDMETHODIMP get_Items(IDMXCModuleItems** items) override;

  // The items in the order they were written, and what was written.
  const std::vector<int>& order() const { return order_; }
  std::string text(int item) const { return text_[item]; }
  LONG number(int item) const { return number_[item]; }
  IDMXCTool* tool() const { return tool_.Get(); }
  ModuleItems& collection() { return *items_; }
  // Makes every write of `item` fail with `hr` (tests).
  static void FailItem(int item, HRESULT hr) { failItem_ = item; failHr_ = hr; }

  // The objects made by the class factory, newest last (kept alive for the tests).
  static std::vector<ComPtr<ModuleInfo>>& made();

 private:
  HRESULT GetText(int n, BSTR* v);
  HRESULT PutText(int n, BSTR v);
  HRESULT GetNumber(int n, LONG* v);
  HRESULT PutNumber(int n, LONG v);
  HRESULT Written(int n, const std::string& line);

  Report report_;
  std::vector<int> order_;
  std::string text_[14];
  LONG number_[14] = {};
  ComPtr<IDMXCTool> tool_;
  ModuleItems* items_;
  static inline int failItem_ = 0;
  static inline HRESULT failHr_ = S_OK;
};

// Registers the module-information class in this process (CoRegisterClassObject) for as
// long as it lives.
class ModuleInfoClass {
 public:
  explicit ModuleInfoClass(Report report);
  ~ModuleInfoClass();
  HRESULT registered() const { return hr_; }

 private:
  DWORD cookie_ = 0;
  HRESULT hr_ = E_FAIL;
};

// The helper object of Init, late-bound only: MyStream.UserInteraction() and
// Messages.Send(message, kind, arg), each recorded as "host UserInteraction" and
// "host Send <a> <b> <c>" (with the VARTYPEs of the arguments kept for the tests).
class RecordingHelper final : public UnknownBase<IDispatch> {
 public:
  explicit RecordingHelper(Report report) : report_(std::move(report)) {}
  STDMETHODIMP GetTypeInfoCount(UINT* count) override { *count = 0; return S_OK; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, UINT*) override;
  const std::vector<std::string>& calls() const { return calls_; }
  // "I4 I2 I2": the argument types of the last Send.
  const std::string& sendTypes() const { return sendTypes_; }

 private:
  void Record(std::string line);

  Report report_;
  std::vector<std::string> calls_;
  std::string sendTypes_;
};

// The stand-in host library, DMXCTypeLib.dll, registered (REGKIND_REGISTER).
HRESULT RegisterHostLibrary(const std::wstring& path);
// `name` in the folder of the program that holds this code.
std::wstring BesideThisProgram(const wchar_t* name);

}  // namespace tamboril::win32::standin
