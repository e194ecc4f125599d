#include "driver/framework/KVCache.h"

#include <new>

namespace {

// A clone of setting, or null when it cannot be made.
CKeySetting* CloneOrNull(const CKeySetting* setting) {
    try {
        return setting->Clone();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

KVCache::KVCache(const KVCache& other) : m_settings(other.m_settings) {}

KVCache& KVCache::operator=(const KVCache& other) {
    Assign(&other);
    return *this;
}

KVCache::~KVCache() = default;

KVCache* KVCache::Clone() const {
    return new KVCache(*this);
}

void KVCache::OnUpdate() {}

void KVCache::Clear() {
    m_settings.clear();
}

void KVCache::Set(const CKeySetting* setting, bool replaceOnly) {
    if (!setting || setting->GetKey().IsInvalid())
        return;
    auto it = m_settings.find(setting->GetKey());
    if (replaceOnly && it == m_settings.end())
        return;
    // The clone is made before the old setting goes, in case setting is the stored one.
    CKeySetting* clone = CloneOrNull(setting);
    if (it == m_settings.end())
        m_settings.emplace(setting->GetKey(), CKeyProxy(clone));
    else
        it->second.Reset(clone);
}

void KVCache::Adopt(CKeySetting* setting) {
    if (!setting || setting->GetKey().IsInvalid()) {
        delete setting;
        return;
    }
    m_settings.try_emplace(setting->GetKey()).first->second.Reset(setting);
}

void KVCache::Merge(const KVCache* other, bool replaceOnly) {
    if (!other || other == this)
        return;
    for (const auto& [key, proxy] : other->m_settings)
        Set(proxy.Get(), replaceOnly);
}

void KVCache::MergeValid(const KVCache* other) {
    if (!other || other == this)
        return;
    for (const auto& [key, proxy] : other->m_settings)
        if (key.IsValid())
            Set(proxy.Get(), false);
}

void KVCache::Assign(const KVCache* other) {
    if (!other || other == this)
        return;
    Map copy(other->m_settings);
    m_settings.swap(copy);
}

bool KVCache::operator==(const KVCache& other) const {
    if (m_settings.size() != other.m_settings.size())
        return false;
    for (const auto& entry : m_settings)
        if (other.m_settings.find(entry.first) == other.m_settings.end())
            return false;
    return true;
}

CKeySetting* KVCache::Find(SoupSlotID key) const {
    auto it = m_settings.find(key);
    return it == m_settings.end() ? nullptr : it->second.Get();
}

CKeySetting* KVCache::FindFor(const CKeySetting* setting) const {
    return setting ? Find(setting->GetKey()) : nullptr;
}

CKeySetting* KVCache::At(Position position) const {
    return position == m_settings.end() ? nullptr : position->second.Get();
}
