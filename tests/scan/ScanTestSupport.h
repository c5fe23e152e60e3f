#pragma once
// What the scanner tests share: the scripted source manager set up for one
// test (its script written, the system directory pointed at it, its call log
// read back).

#include "QtTestSupport.h"
#include "TestUtil.h"
#include "platform/win/WinApi.h"

#include <QApplication>
#include <QWidget>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace scantest {

inline std::string ScriptedDir() { return PAGORA_SCRIPTED_DSM_DIR; }
inline std::string NoEntryDir() { return PAGORA_NOENTRY_DSM_DIR; }

// True while the library at Path is loaded in this process.
inline bool Loaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// Top-level widgets titled "Acquire Proxy".
inline int ProxyWindows() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == "Acquire Proxy") ++count;
    return count;
}

// Drops whatever an earlier test left in this thread's queue.
inline void DrainQueue() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

class Scripted {
public:
    // Lines of the script; SystemDir is where the manager is looked for.
    explicit Scripted(const std::vector<std::string>& lines, const std::string& systemDir = ScriptedDir())
        : FScript(FDir.File("script")) {
        std::ofstream out(FScript);
        for (const std::string& line : lines) out << line << "\n";
        out.close();
        setenv("PAGORA_TEST_TWAIN_SCRIPT", FScript.c_str(), 1);
        setenv("PAGORA_SYSTEM_DIR", systemDir.c_str(), 1);
        DrainQueue();
    }
    ~Scripted() {
        unsetenv("PAGORA_TEST_TWAIN_SCRIPT");
        unsetenv("PAGORA_SYSTEM_DIR");
    }

    const testutil::TempDir& Dir() const { return FDir; }
    std::string File(const std::string& name) const { return FDir.File(name); }

    // Every line the manager logged.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::ifstream in(FScript + ".log");
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    // The names of the calls in order; event offers left out unless asked for.
    std::vector<std::string> Calls(bool withEvents = false) const {
        std::vector<std::string> calls;
        for (const std::string& line : Lines()) {
            const std::string name = line.substr(0, line.find(' '));
            if (name.empty() || name[0] == '!') continue;
            if (name == "PROCESSEVENT" && !withEvents) continue;
            calls.push_back(name);
        }
        return calls;
    }
    // The logged protocol violations.
    std::vector<std::string> Problems() const {
        std::vector<std::string> problems;
        for (const std::string& line : Lines())
            if (!line.empty() && line[0] == '!') problems.push_back(line);
        return problems;
    }
    // The first line of a call, or empty.
    std::string Line(const std::string& call) const {
        for (const std::string& line : Lines())
            if (line.rfind(call + " ", 0) == 0 || line == call) return line;
        return std::string();
    }
    static bool ManagerLoaded() { return Loaded(ScriptedDir() + "/TWAIN_32.DLL"); }

private:
    testutil::TempDir FDir;
    std::string FScript;
};

inline std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& s : items) text += (text.empty() ? "" : " ") + s;
    return text;
}

} // namespace scantest
