#pragma once
// clsDMXCPlugIn: _clsDMXCPlugIn (default), IDMXCModule, IDMXCPlugin over the core's Plugin.
// It holds nothing of its own; every instance works on the process-wide state.
//
// IDispatch is served once for all three dual interfaces (DualBase); names are looked up in
// the default interface first.
#include "platform/win32/com/DualBase.h"
#include "platform/win32/com/Tamboril_h.h"

namespace tamboril::win32 {

class PluginObject final
    : public DualBase<Dual<_clsDMXCPlugIn, OwnTypeLib>, Dual<IDMXCModule, HostTypeLib>,
                      Dual<IDMXCPlugin, HostTypeLib>> {
 public:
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
};

}  // namespace tamboril::win32
