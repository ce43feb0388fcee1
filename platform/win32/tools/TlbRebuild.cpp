// tlbrebuild: writes a type library anew so that it refers to the interfaces of another
// library instead of holding copies of them.
//
//   tlbrebuild <widl.tlb> <host library> <out.tlb>
//
// widl copies every imported interface into the library it writes. Registering such a library
// points the host's HKCR\Interface\{IID} keys at the plug-in, and unregistering deletes them.
// This tool copies the library's attributes and its own types (those whose GUID the host
// library does not define) into a new library made with ICreateTypeLib2, and makes every
// reference to a host type a reference into the host library.
//
// Contract: the library's own interfaces are dual, derive from IDispatch and use only
// built-in types in their members (no VT_USERDEFINED); its coclasses may implement both its
// own and the host's interfaces. Anything else is refused with exit code 1. Runs under Wine
// at build time.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() { if (p) p->Release(); }
  T** put() { return &p; }
  T* operator->() const { return p; }
};

bool Check(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return true;
  std::fprintf(stderr, "tlbrebuild: %s failed: 0x%08lx\n", what, static_cast<unsigned long>(hr));
  return false;
}
#define CHECK(expr) do { if (!Check((expr), #expr)) return false; } while (0)

std::wstring Widen(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
  out.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
  return out;
}

struct Rebuild {
  ITypeLib* src = nullptr;
  ITypeLib* host = nullptr;
  ITypeLib* stdole = nullptr;
  ICreateTypeLib2* out = nullptr;
  std::map<GUID, ICreateTypeInfo*, bool (*)(const GUID&, const GUID&)> own{
      [](const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof a) < 0; }};

  bool InHost(const GUID& guid) {
    Ref<ITypeInfo> ti;
    return SUCCEEDED(host->GetTypeInfoOfGuid(guid, ti.put()));
  }

  // The type that `ref` names, as a reference usable in `target`.
  bool RefFor(ITypeInfo* ref, ICreateTypeInfo* target, HREFTYPE& href) {
    TYPEATTR* attr = nullptr;
    CHECK(ref->GetTypeAttr(&attr));
    const GUID guid = attr->guid;
    ref->ReleaseTypeAttr(attr);
    Ref<ITypeInfo> hostType;
    if (SUCCEEDED(host->GetTypeInfoOfGuid(guid, hostType.put()))) {
      CHECK(target->AddRefTypeInfo(hostType.p, &href));
      return true;
    }
    auto it = own.find(guid);
    if (it == own.end()) {
      std::fprintf(stderr, "tlbrebuild: a coclass refers to a type of neither library\n");
      return false;
    }
    Ref<ITypeInfo> ownType;
    CHECK(it->second->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(ownType.put())));
    CHECK(target->AddRefTypeInfo(ownType.p, &href));
    return true;
  }

  bool CopyDoc(ITypeInfo* from, ICreateTypeInfo* to) {
    BSTR doc = nullptr;
    DWORD context = 0;
    CHECK(from->GetDocumentation(MEMBERID_NIL, nullptr, &doc, &context, nullptr));
    if (doc) { to->SetDocString(doc); SysFreeString(doc); }
    if (context) to->SetHelpContext(context);
    return true;
  }

  bool CopyInterface(ITypeInfo* dispatchView, ICreateTypeInfo* to, const TYPEATTR& attr) {
    if (!(attr.wTypeFlags & TYPEFLAG_FDUAL)) {
      std::fprintf(stderr, "tlbrebuild: only dual interfaces are supported\n");
      return false;
    }
    // The vtable half holds the members in slot order.
    HREFTYPE vtableRef = 0;
    CHECK(dispatchView->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtableRef));
    Ref<ITypeInfo> vtable;
    CHECK(dispatchView->GetRefTypeInfo(vtableRef, vtable.put()));
    TYPEATTR* vattr = nullptr;
    CHECK(vtable->GetTypeAttr(&vattr));
    const WORD funcs = vattr->cFuncs;
    vtable->ReleaseTypeAttr(vattr);

    CHECK(to->SetGuid(attr.guid));
    CHECK(to->SetVersion(attr.wMajorVerNum, attr.wMinorVerNum));
    if (!CopyDoc(dispatchView, to)) return false;
    // Wine: SetTypeFlags(FDUAL) does not add the IDispatch base by itself.
    Ref<ITypeInfo> idispatch;
    CHECK(stdole->GetTypeInfoOfGuid(IID_IDispatch, idispatch.put()));
    HREFTYPE base = 0;
    CHECK(to->AddRefTypeInfo(idispatch.p, &base));
    CHECK(to->AddImplType(0, base));
    // A dual interface is Automation-compatible; widl leaves the flag off the dispatch view.
    CHECK(to->SetTypeFlags(static_cast<UINT>(attr.wTypeFlags | TYPEFLAG_FOLEAUTOMATION)));

    for (UINT i = 0; i < funcs; ++i) {
      FUNCDESC* fd = nullptr;
      CHECK(vtable->GetFuncDesc(i, &fd));
      bool simple = fd->elemdescFunc.tdesc.vt != VT_USERDEFINED;
      for (SHORT p = 0; p < fd->cParams; ++p) {
        const TYPEDESC* t = &fd->lprgelemdescParam[p].tdesc;
        while (t->vt == VT_PTR) t = t->lptdesc;
        if (t->vt == VT_USERDEFINED) simple = false;
      }
      if (!simple) {
        vtable->ReleaseFuncDesc(fd);
        std::fprintf(stderr, "tlbrebuild: member %u uses a user-defined type\n", i);
        return false;
      }
      BSTR names[32] = {};
      UINT count = 0;
      HRESULT hr = vtable->GetNames(fd->memid, names, 32, &count);
      if (SUCCEEDED(hr)) hr = to->AddFuncDesc(i, fd);
      // A property put's value has no name of its own in the name list.
      if (SUCCEEDED(hr)) {
        UINT named = count;
        if (fd->invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF)) named = count;
        hr = to->SetFuncAndParamNames(i, names, named);
      }
      BSTR doc = nullptr;
      if (SUCCEEDED(hr) && SUCCEEDED(vtable->GetDocumentation(fd->memid, nullptr, &doc, nullptr,
                                                              nullptr)) && doc) {
        to->SetFuncDocString(i, doc);
        SysFreeString(doc);
      }
      for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
      vtable->ReleaseFuncDesc(fd);
      CHECK(hr);
    }
    return true;
  }

  bool CopyCoclass(ITypeInfo* from, ICreateTypeInfo* to, const TYPEATTR& attr) {
    CHECK(to->SetGuid(attr.guid));
    CHECK(to->SetVersion(attr.wMajorVerNum, attr.wMinorVerNum));
    if (!CopyDoc(from, to)) return false;
    CHECK(to->SetTypeFlags(attr.wTypeFlags));
    for (UINT j = 0; j < attr.cImplTypes; ++j) {
      HREFTYPE srcRef = 0;
      CHECK(from->GetRefTypeOfImplType(j, &srcRef));
      Ref<ITypeInfo> impl;
      CHECK(from->GetRefTypeInfo(srcRef, impl.put()));
      HREFTYPE href = 0;
      if (!RefFor(impl.p, to, href)) return false;
      CHECK(to->AddImplType(j, href));
      INT flags = 0;
      CHECK(from->GetImplTypeFlags(j, &flags));
      CHECK(to->SetImplTypeFlags(j, flags));
    }
    return true;
  }

  bool Run(const wchar_t* outPath) {
    TLIBATTR* la = nullptr;
    CHECK(src->GetLibAttr(&la));
    const TLIBATTR lib = *la;
    src->ReleaseTLibAttr(la);
    CHECK(CreateTypeLib2(lib.syskind, outPath, &out));
    BSTR name = nullptr, doc = nullptr, helpFile = nullptr;
    DWORD context = 0;
    CHECK(src->GetDocumentation(-1, &name, &doc, &context, &helpFile));
    CHECK(out->SetGuid(lib.guid));
    CHECK(out->SetVersion(lib.wMajorVerNum, lib.wMinorVerNum));
    CHECK(out->SetLcid(lib.lcid));
    CHECK(out->SetName(name));
    if (doc) CHECK(out->SetDocString(doc));
    if (helpFile) CHECK(out->SetHelpFileName(helpFile));
    if (context) CHECK(out->SetHelpContext(context));
    CHECK(out->SetLibFlags(lib.wLibFlags));
    SysFreeString(name);
    SysFreeString(doc);
    SysFreeString(helpFile);

    // Pass 1: create the library's own types, so that coclasses can refer to them.
    struct Item { ITypeInfo* from; ICreateTypeInfo* to; TYPEATTR attr; };
    std::vector<Item> items;
    const UINT count = src->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
      ITypeInfo* ti = nullptr;
      CHECK(src->GetTypeInfo(i, &ti));
      TYPEATTR* attr = nullptr;
      CHECK(ti->GetTypeAttr(&attr));
      const TYPEATTR a = *attr;
      ti->ReleaseTypeAttr(attr);
      if (InHost(a.guid)) { ti->Release(); continue; }  // widl's copy of a host type
      BSTR typeName = nullptr;
      CHECK(src->GetDocumentation(static_cast<INT>(i), &typeName, nullptr, nullptr, nullptr));
      TYPEKIND kind = a.typekind;
      if (kind == TKIND_DISPATCH || kind == TKIND_INTERFACE) kind = TKIND_INTERFACE;
      else if (kind != TKIND_COCLASS) {
        std::fprintf(stderr, "tlbrebuild: type %u is neither an interface nor a coclass\n", i);
        return false;
      }
      ICreateTypeInfo* cti = nullptr;
      CHECK(out->CreateTypeInfo(typeName, kind, &cti));
      SysFreeString(typeName);
      own[a.guid] = cti;
      items.push_back({ti, cti, a});
    }
    // Pass 2: fill them in.
    for (Item& item : items) {
      const bool ok = item.attr.typekind == TKIND_COCLASS
                          ? CopyCoclass(item.from, item.to, item.attr)
                          : CopyInterface(item.from, item.to, item.attr);
      if (!ok) return false;
    }
    for (Item& item : items) CHECK(item.to->LayOut());
    CHECK(out->SaveAllChanges());
    for (Item& item : items) { item.to->Release(); item.from->Release(); }
    out->Release();
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tlbrebuild <widl.tlb> <host library> <out.tlb>\n");
    return 2;
  }
  OleInitialize(nullptr);
  Rebuild r;
  const std::wstring in = Widen(argv[1]), host = Widen(argv[2]), out = Widen(argv[3]);
  DeleteFileW(out.c_str());
  bool ok = Check(LoadTypeLibEx(in.c_str(), REGKIND_NONE, &r.src), "LoadTypeLibEx(widl)") &&
            Check(LoadTypeLibEx(host.c_str(), REGKIND_NONE, &r.host), "LoadTypeLibEx(host)") &&
            Check(LoadTypeLibEx(L"stdole2.tlb", REGKIND_NONE, &r.stdole), "LoadTypeLibEx(stdole2)") &&
            r.Run(out.c_str());
  if (!ok) DeleteFileW(out.c_str());
  return ok ? 0 : 1;
}
