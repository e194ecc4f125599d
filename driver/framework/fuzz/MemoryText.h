// Texts held in memory under names, served to the PPD reader the way its files are, for the
// fuzzers of the framework's readers.
#pragma once

#include "driver/support/BaseIO.h"
#include "driver/support/BaseIOPlugIn.h"

#include <map>
#include <new>
#include <string>
#include <utility>

namespace fuzzsupport {

// The names and bytes of the texts; the bytes belong to the caller and must outlive every
// source made over them.
using TextTable = std::map<std::u16string, std::pair<const BYTE*, int>>;

// A prototype made over a table makes a source for any name that the table holds and none for
// the others, which the reader then takes as texts that cannot be opened. Read only.
class CMemoryTextPlugIn : public PPDParser::CBaseFileIOPlugIn {
public:
    explicit CMemoryTextPlugIn(const TextTable* table, const BYTE* data = nullptr, int size = 0)
        : m_table(table), m_data(data), m_size(size) {}
    ~CMemoryTextPlugIn() override { Release(); }

    BOOL Open(int mode) override {
        if (!m_data || m_reader || mode != kRead) {
            Close();
            return 0;
        }
        m_reader = new (std::nothrow) PPDParser::CMemIO(m_data, m_size);
        if (!m_reader || m_reader->State() != PPDParser::CBaseIO::kReady) {
            Close();
            return 0;
        }
        m_atEnd = false;
        return 1;
    }
    BOOL Close() override {
        delete m_reader;
        m_reader = nullptr;
        return 1;
    }
    int Read(void* buffer, int size) override {
        m_atEnd = false;
        if (!m_reader) return 0;
        int count = 0;
        m_reader->Read(buffer, size, &count);
        m_atEnd = m_reader->LastError() == PPDParser::CBaseIO::kNothing;
        return count;
    }
    int Write(const void*, int) override { return 0; }
    BOOL Seek(int offset) override {
        if (!m_reader) return 0;
        m_atEnd = false;
        return m_reader->Seek(offset);
    }
    // Without a name: another prototype over the same table.
    PPDParser::CBaseFileIOPlugIn* Create(const WCHAR* name, WORD) const override {
        if (!name) return new (std::nothrow) CMemoryTextPlugIn(m_table);
        if (!m_table) return nullptr;
        const auto it = m_table->find(name);
        if (it == m_table->end()) return nullptr;
        return new (std::nothrow) CMemoryTextPlugIn(m_table, it->second.first, it->second.second);
    }
    void Release() override { Close(); }

private:
    const TextTable* m_table;
    const BYTE* m_data;
    int m_size;
    PPDParser::CMemIO* m_reader = nullptr;
};

}  // namespace fuzzsupport
