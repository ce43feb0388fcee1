#pragma once
// COM plumbing, written once: the server's object and lock counts, a small smart pointer, a
// reference-counting base with QueryInterface over a list of interfaces, and one
// class-factory template. After the pattern of dotnet/runtime's ComHelpers.h.
#include "platform/win32/WinApi.h"
#include <ole2.h>

#include <atomic>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tamboril::win32 {

// Live objects and LockServer locks, for DllCanUnloadNow.
class ServerCounts {
 public:
  static void ObjectCreated() { ++objects_; }
  static void ObjectDestroyed() { --objects_; }
  static void Lock() { ++locks_; }
  static void Unlock() { --locks_; }
  static bool Idle() { return objects_.load() == 0 && locks_.load() == 0; }
  static long objects() { return objects_.load(); }

 private:
  static inline std::atomic<long> objects_{0};
  static inline std::atomic<long> locks_{0};
};

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* p) : p_(p) { if (p_) p_->AddRef(); }  // NOLINT: adds a reference, like ATL
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr o) noexcept { std::swap(p_, o.p_); return *this; }
  // Takes over a reference the caller already holds.
  static ComPtr Attach(T* p) { ComPtr c; c.p_ = p; return c; }
  void Reset() { if (T* p = std::exchange(p_, nullptr)) p->Release(); }
  T** Put() { Reset(); return &p_; }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands a new reference to an out parameter.
  T* Detach() { return std::exchange(p_, nullptr); }
  template <class U>
  HRESULT As(ComPtr<U>& out) const {
    return p_ ? p_->QueryInterface(__uuidof(U), out.PutVoid()) : E_POINTER;
  }

 private:
  T* p_ = nullptr;
};

// Reference counting and QueryInterface over `Interfaces...`; IUnknown (and IDispatch when
// one of them derives from it) answers with the first. `Counted`: the object counts as a live
// object of the server (class factories do not; LockServer counts for them).
template <bool Counted, class... Interfaces>
class UnknownImpl : public Interfaces... {
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

 public:
  UnknownImpl() { if (Counted) ServerCounts::ObjectCreated(); }
  virtual ~UnknownImpl() { if (Counted) ServerCounts::ObjectDestroyed(); }
  UnknownImpl(const UnknownImpl&) = delete;
  UnknownImpl& operator=(const UnknownImpl&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown) {
      *out = static_cast<IUnknown*>(static_cast<First*>(this));
    } else if (riid == IID_IDispatch && std::is_base_of_v<IDispatch, First>) {
      *out = static_cast<First*>(this);
    } else {
      (void)((riid == __uuidof(Interfaces) ? (*out = static_cast<Interfaces*>(this), true)
                                           : false) || ...);
    }
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    const long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  std::atomic<long> refs_{1};
};

template <class... Interfaces>
using UnknownBase = UnknownImpl<true, Interfaces...>;

// A new T with one reference, or null when there is no memory for it.
template <class T>
struct NewObject {
  T* operator()() const noexcept { return new (std::nothrow) T(); }
};

// Makes a T for every request with `make`, which returns a T holding one reference, or null
// when it cannot; the factory hands that reference to QueryInterface and drops it.
template <class T, class Make = NewObject<T>>
class ClassFactory final : public UnknownImpl<false, IClassFactory> {
  static_assert(noexcept(std::declval<Make&>()()), "no C++ exception may leave CreateInstance");

 public:
  explicit ClassFactory(Make make = Make()) : make_(std::move(make)) {}
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    T* object = make_();
    if (object == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) ServerCounts::Lock(); else ServerCounts::Unlock();
    return S_OK;
  }

 private:
  Make make_;
};

}  // namespace tamboril::win32
