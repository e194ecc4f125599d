#include "Extract.h"

#include "EmbeddedFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int SplitResdropLine(const std::string& line, std::vector<std::string>* tokens)
{
    tokens->assign(1, std::string());
    std::string text = line;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ' || text[at] == '\t') {
            ++at;
            continue;
        }
        if (text[at] == '"') {
            if (tokens->size() == 1) {
                return kResdropQuotedFirst;
            }
            const size_t close = text.find('"', at + 1);
            if (at + 1 >= text.size() || close == std::string::npos) {
                return kResdropUnclosedQuote;
            }
            tokens->push_back(text.substr(at + 1, close - at - 1));
            // The closing quote becomes a separator.
            text[close] = ' ';
            at = close + 1;
            continue;
        }
        const size_t end = text.find_first_of(" \t\"", at);
        tokens->push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end;
    }
    return kResdropWritten;
}

void StripQuotes(std::string* text)
{
    std::string kept;
    for (char c : *text) {
        if (c != '"') {
            kept += c;
        }
    }
    *text = std::move(kept);
}

int ExtractMain(int count, char** tokens)
{
    std::string folder = ".";
    for (int i = 1; i < count; ++i) {
        const char* token = tokens[i];
        const char* rest = nullptr;
        if (std::strncmp(token, "-d", 2) == 0) {
            rest = token + 2;
        } else if (std::strncmp(token, "-unzipDir", 9) == 0) {
            rest = token + 9;
        } else {
            continue;
        }
        if (*rest) {
            folder = rest;
        } else if (i + 1 < count) {
            folder = tokens[++i];
        }
    }
    StripQuotes(&folder);

    for (const EmbeddedFile* row = EmbeddedFileTable; row->data; ++row) {
        const std::string path = folder + "/" + row->name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) {
            std::fprintf(stderr, "resdrop: %s cannot be opened for writing: %s\n", path.c_str(), std::strerror(errno));
            return kResdropFailed;
        }
        const size_t written = std::fwrite(row->data, 1, row->size, file);
        const int writeError = errno;
        const bool closed = std::fclose(file) == 0;
        if (written != row->size || !closed) {
            std::fprintf(stderr, "resdrop: %s was not written whole (%zu of %u bytes): %s\n", path.c_str(),
                         written, static_cast<unsigned>(row->size), std::strerror(written != row->size ? writeError : errno));
            return kResdropFailed;
        }
    }
    return kResdropWritten;
}
