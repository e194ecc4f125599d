// The members that every concrete key class writes alike: its Clone, its two set-up code entries
// and, for a class that refines another concrete key class, its Create.
#pragma once

#include "driver/framework/KeySetting.h"

#include <memory>
#include <new>

class CBaseSoup;
class CDrvState;

// Base of a concrete key class Derived over Base (CKeyBaseSetting, or the concrete key class
// that Derived refines). It adds no virtual slot: it only fills slots Base already has.
//
// Derived provides the set-up code once for both character widths, as
//     template <class T> DWORD SetupCode(CDrvState* ctx, T* buffer, DWORD capacity) const;
// (T is WCHAR or char; a member defined in a source file is instantiated there for both), and
// declares this base a friend when that member is not public.
template <class Derived, class Base>
class CKeyImpl : public Base {
public:
    using Base::Base;

    // A key of Derived with the fields of the Base key made from the record; null when the
    // record makes no Base key or memory runs out. A class whose records make keys of their own
    // declares its own Create, which hides this one.
    static Derived* Create(CBaseSoup* soup, const BYTE* record) {
        std::unique_ptr<Base> base(Base::Create(soup, record));
        if (!base)
            return nullptr;
        auto* key = new (std::nothrow) Derived;
        if (key)
            key->Base::operator=(*base);
        return key;
    }

    // A copy of the same dynamic class; null when memory runs out, in the object or in the
    // copies of its fields.
    CKeySetting* Clone() const override {
        try {
            return new Derived(Self());
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    DWORD GetSetupCodeW(CDrvState* ctx, WCHAR* buffer, DWORD capacity) const override {
        return Self().SetupCode(ctx, buffer, capacity);
    }
    DWORD GetSetupCodeA(CDrvState* ctx, char* buffer, DWORD capacity) const override {
        return Self().SetupCode(ctx, buffer, capacity);
    }

private:
    const Derived& Self() const { return static_cast<const Derived&>(*this); }
};
