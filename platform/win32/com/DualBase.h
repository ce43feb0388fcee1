#pragma once
// IDispatch for dual interfaces, written once: DispGetIDsOfNames and DispInvoke over each
// interface's vtable type information, as Windows' own servers do. Used by the plug-in
// object, its window object and the stand-in host's objects.
//
// An object may implement several dual interfaces; their dispatch identifiers must be
// distinct, so that an identifier picks its interface. Names are looked up, and calls tried,
// in the order the interfaces are listed; GetTypeInfo describes the first.
//
// Each interface's description is loaded on its own: an interface whose library is not
// registered (the host's, before the host is installed) is left out of the look-up and
// tried again on the next call, while the others, the first above all, keep working.
#include <array>
#include <tuple>
#include <cstddef>

#include "platform/win32/com/Automation.h"
#include "platform/win32/com/ComBase.h"

namespace tamboril::win32 {

using TypeLibLoader = HRESULT (*)(ITypeLib** out) noexcept;

// A dual interface and the library that describes it (OwnTypeLib, HostTypeLib).
template <class I, TypeLibLoader Library>
struct Dual {
  using Interface = I;
  static HRESULT Load(ITypeLib** out) noexcept { return Library(out); }
};

template <class... Duals>
class DualBase : public UnknownBase<typename Duals::Interface...> {
  using First = std::tuple_element_t<0, std::tuple<Duals...>>;
  static constexpr size_t kCount = sizeof...(Duals);

 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }

  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    ComPtr<ITypeLib> library;
    const HRESULT hr = First::Load(library.Put());
    return FAILED(hr) ? hr : library->GetTypeInfoOfGuid(__uuidof(typename First::Interface), info);
  }

  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (names == nullptr || ids == nullptr) return E_POINTER;
    HRESULT hr = LoadTypeInfo();
    if (FAILED(hr)) return hr;
    hr = DISP_E_UNKNOWNNAME;
    for (const ComPtr<ITypeInfo>& info : typeInfo_) {
      if (!info) continue;
      hr = DispGetIDsOfNames(info.Get(), names, count, ids);
      if (SUCCEEDED(hr)) return hr;
    }
    return hr;
  }

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argError) override {
    HRESULT hr = LoadTypeInfo();
    if (FAILED(hr)) return hr;
    // The methods DispInvoke calls are the object's own COM methods, which throw nothing.
    const std::array<void*, kCount> views = {static_cast<typename Duals::Interface*>(this)...};
    hr = DISP_E_MEMBERNOTFOUND;
    for (size_t i = 0; i < kCount; ++i) {
      if (!typeInfo_[i]) continue;
      hr = DispInvoke(views[i], typeInfo_[i].Get(), id, flags, params, result, exception, argError);
      if (hr != DISP_E_MEMBERNOTFOUND) return hr;
    }
    return hr;
  }

 private:
  // Each description is loaded on first use and kept once it loads. Fails only when the
  // first interface's cannot be loaded: its library is the object's own.
  HRESULT LoadTypeInfo() noexcept {
    size_t i = 0;
    std::array<HRESULT, kCount> results{};
    ((results[i] = typeInfo_[i] ? S_OK : LoadOne<Duals>(typeInfo_[i]), ++i), ...);
    return results[0];
  }
  template <class D>
  static HRESULT LoadOne(ComPtr<ITypeInfo>& out) noexcept {
    ComPtr<ITypeLib> library;
    const HRESULT hr = D::Load(library.Put());
    return FAILED(hr) ? hr : VtableTypeInfo(library.Get(), __uuidof(typename D::Interface), out.Put());
  }

  std::array<ComPtr<ITypeInfo>, kCount> typeInfo_;
};

}  // namespace tamboril::win32
