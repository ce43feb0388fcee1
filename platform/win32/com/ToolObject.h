#pragma once
// The tool window object handed to the host as module item 9: it answers for IDMXCTool and
// forwards to the one core window. Like a form of the window toolkit it also answers, late
// bound, Show, Hide and hWnd, and Timer1Enabled and Timer1Interval (the state of the tempo
// gate's timer), and Health (the timing health as an array of doubles), which the stand-in
// host uses; these are not in any type library.
//
// There is at most one such object at a time: every module-information object gets the same
// one while any holds it. It keeps the server alive like any object of it.
#include "platform/win32/com/DualBase.h"
#include "platform/win32/com/Tamboril_h.h"

namespace tamboril::win32 {

class ToolObject final : public DualBase<Dual<IDMXCTool, HostTypeLib>> {
 public:
  static ComPtr<IDMXCTool> Acquire();

  // IDispatch: the form's own members, then IDMXCTool's.
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* argError) override;
  // IDMXCTool
  STDMETHODIMP ClearProjectData() override;
  STDMETHODIMP LoadProjectData() override;
  STDMETHODIMP SaveProjectData() override;
  STDMETHODIMP AskToSaveProjectData(VARIANT_BOOL* result) override;
  STDMETHODIMP put_ViewMode(LONG rhs) override;

  ~ToolObject() override;

 private:
  ToolObject() = default;
  static inline ToolObject* instance_ = nullptr;
};

}  // namespace tamboril::win32
