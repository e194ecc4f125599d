// Another user's entries at the names that Poco::TemporaryFile::tempName() gives in a folder:
// "tmp", a process id and a count written as six letters, for a range of process ids. Each name holds, in turn, a link
// to one of the victims, a link to a name in her target folder that is not there yet, a file of hers, or an empty
// folder of hers. Made by root, her entries are hers.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

class PlantedNames {
public:
    PlantedNames(std::string folder, std::vector<std::string> victims, std::string target, uid_t her)
        : _folder(std::move(folder))
        , _victims(std::move(victims))
        , _target(std::move(target))
        , _her(her)
    {
    }

    // The names of the first `counts` counts of each of `processes` process ids from `from` on.
    void Plant(pid_t from, int processes, int counts)
    {
        for (pid_t pid = from; pid < from + processes; ++pid) {
            for (int count = 0; count < counts; ++count, ++_kind) {
                std::string name = "tmp" + std::to_string(pid);
                for (int n = count, i = 0; i < 6; ++i, n /= 26)
                    name += char('a' + n % 26);
                const std::string path = _folder + "/" + name;
                bool made = false;
                switch (_kind % 4) {
                case 0:
                    made = ::symlink(_victims[static_cast<std::size_t>(_kind / 4) % _victims.size()].c_str(),
                               path.c_str()) == 0;
                    break;
                case 1:
                    made = ::symlink((_target + "/" + std::to_string(_kind)).c_str(), path.c_str()) == 0;
                    break;
                case 2:
                    made = static_cast<bool>(std::ofstream(path) << Hers);
                    break;
                default:
                    made = ::mkdir(path.c_str(), 0755) == 0;
                    break;
                }
                if (made && (::geteuid() != 0 || ::lchown(path.c_str(), _her, _her) == 0))
                    _names.insert(name);
            }
        }
    }

    std::size_t Count() const { return _names.size(); }

    // Empty when every planted entry is as it was made and nothing else is in the folder: her
    // files unchanged, her folders empty; else what changed.
    std::string Changed() const
    {
        std::set<std::string> now;
        for (const auto& entry : std::filesystem::directory_iterator(_folder))
            now.insert(entry.path().filename());
        if (now != _names)
            return "the folder's entries changed";
        for (const std::string& name : _names) {
            const std::string path = _folder + "/" + name;
            struct stat st { };
            if (::lstat(path.c_str(), &st) != 0)
                return path + " is gone";
            std::ostringstream text;
            if (S_ISREG(st.st_mode))
                text << std::ifstream(path).rdbuf();
            if ((S_ISREG(st.st_mode) && text.str() != Hers) ||
                (S_ISDIR(st.st_mode) && !std::filesystem::is_empty(path)))
                return path + " was written";
        }
        return {};
    }

    static constexpr const char* Hers = "hers\n";

private:
    std::string _folder;
    std::vector<std::string> _victims;
    std::string _target;
    uid_t _her;
    int _kind = 0;
    std::set<std::string> _names;
};
