#pragma once
// clsDMXCPlugIn: _clsDMXCPlugIn (default), IDMXCModule, IDMXCPlugin over the core's Plugin.
// It holds nothing of its own; every instance works on the process-wide state.
//
// IDispatch is served once for all three dual interfaces with DispInvoke over each one's
// type information; their dispatch identifiers are distinct, so the identifier picks the
// interface. GetIDsOfNames answers for the default interface first.
#include "platform/win32/com/ComBase.h"
#include "platform/win32/com/Tamboril_h.h"

namespace tamboril::win32 {

class PluginObject final : public UnknownBase<_clsDMXCPlugIn, IDMXCModule, IDMXCPlugin> {
 public:
  // IDispatch
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* argError) override;
  // _clsDMXCPlugIn and IDMXCPlugin
  STDMETHODIMP get_PluginName(BSTR* name) override;
  // IDMXCModule
  STDMETHODIMP get_ModuleInfo(IDMXCModuleInfo** info) override;
  // IDMXCPlugin
  STDMETHODIMP Disable(VARIANT_BOOL* result) override;
  STDMETHODIMP Enable(VARIANT_BOOL* result) override;
  STDMETHODIMP Configure(VARIANT_BOOL* result) override;
  STDMETHODIMP Init(LONG callingAppTitle, LONG myFilename, IDispatch** helper, VARIANT_BOOL* result) override;
  STDMETHODIMP MessageHandle(LONG msg, LONG arg1, LONG arg2, LONG* result) override;
  STDMETHODIMP Term(VARIANT_BOOL* result) override;

 private:
  // The type information of the interfaces, in the order GetIDsOfNames tries them.
  HRESULT LoadTypeInfo();
  ComPtr<ITypeInfo> typeInfo_[3];
};

}  // namespace tamboril::win32
