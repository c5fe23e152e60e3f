// A source manager with one source whose behaviour a test writes into a
// script file (named by PAGORA_TEST_TWAIN_SCRIPT); every call it receives is
// appended to the file's ".log" companion, one line each, the message's name
// first, so a test can check the order of the steps. The library is loaded
// and unloaded by every acquisition, so nothing may live in it between calls
// but the file.
//
// Script lines:
//   fail MESSAGE            answer TWRC_FAILURE (OPENDSM, OPENDS, ENABLEDS, ...)
//   enable checkstatus      answer MSG_ENABLEDS with TWRC_CHECKSTATUS
//   select success|cancel   the user's answer in the selection dialog
//   image BITS WIDTH HEIGHT what a scan gives; 1, 2, 4, 8, 16, 24 and 32 bits
//                           carry the picture, other depths zero bytes
//   resolution X Y          dots per inch, with fractions
//   pending N               images the source holds when a scan is ready
//   xfer done|cancel|fail   answer of the next native transfer (in order)
//   action scan|close|other|quit|await FILE
//                           what the user does once the dialog is open, in
//                           order, each after the previous one was handled:
//                           press Scan, close the dialog, something that is
//                           no source event, WM_QUIT, wait for FILE to exist.
// Violations of the protocol's order are logged as lines starting with "!".

#include "ScriptedImage.h"
#include "platform/GlobalMemory.h"
#include "platform/win/TwainTypes.h"
#include "platform/win/WinApi.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The source's notification to the application's window; wParam carries the
// TWAIN message.
constexpr UINT kNotify = WM_USER + 0x2A1;
// Posted by the user thread for an "other" action: a message that is no source notification, so
// PROCESSEVENT answers TWRC_NOTDSEVENT but still counts it as handled.
constexpr UINT kOther = WM_USER + 0x2A2;
constexpr TW_UINT32 kAppId = 17;
constexpr TW_UINT32 kSourceId = 42;

struct Action {
    std::string what;
    std::string argument;
};

// Script defaults (24 bits, 5 by 3 pixels, 200 dpi, one pending image, success everywhere) apply
// to any line the script leaves out.
struct Script {
    // Message names as written after "fail"; Fails compares them with literal names such as
    // "OPENDSM", so spelling must match exactly.
    std::set<std::string> failing;
    bool checkStatus = false;
    bool selectCancel = false;
    int bits = 24, width = 5, height = 3;
    double xres = 200, yres = 200;
    int pending = 1;
    // Answers for successive native transfers, taken from the front; once empty, every further
    // transfer answers "done".
    std::deque<std::string> xfers;
    std::vector<Action> actions;
};

std::string ScriptPath() {
    const char* path = std::getenv("PAGORA_TEST_TWAIN_SCRIPT");
    return path ? path : "";
}

// Without a script path the source behaves as a user who presses Scan once; lines with an unknown
// first word are skipped.
Script ReadScript() {
    Script s;
    const std::string path = ScriptPath();
    if (path.empty()) {
        s.actions.push_back({"scan", ""});
        return s;
    }
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "fail") {
            std::string m;
            words >> m;
            s.failing.insert(m);
        } else if (key == "enable") {
            std::string v;
            words >> v;
            s.checkStatus = v == "checkstatus";
        } else if (key == "select") {
            std::string v;
            words >> v;
            s.selectCancel = v == "cancel";
        } else if (key == "image") {
            words >> s.bits >> s.width >> s.height;
        } else if (key == "resolution") {
            words >> s.xres >> s.yres;
        } else if (key == "pending") {
            words >> s.pending;
        } else if (key == "xfer") {
            std::string v;
            words >> v;
            s.xfers.push_back(v);
        } else if (key == "action") {
            Action a;
            words >> a.what;
            // The rest of the line after the action word, leading blanks removed, so an "await"
            // path may contain spaces.
            std::getline(words >> std::ws, a.argument);
            s.actions.push_back(a);
        }
    }
    return s;
}

// Opens, appends one line and closes on every call, so no handle outlives a call; with no script
// path nothing is logged.
void Log(const char* format, ...) {
    const std::string path = ScriptPath();
    if (path.empty()) return;
    FILE* f = std::fopen((path + ".log").c_str(), "a");
    if (!f) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fputc('\n', f);
    std::fclose(f);
}

// TWAIN fixed point: 16.16 with a rounding half added. For 200.5, scaled is 13139968, giving Whole
// 200 and Frac 32768.
TW_FIX32 ToFix32(double value) {
    TW_FIX32 fix{};
    const long scaled = long(value * 65536.0 + 0.5);
    fix.Whole = TW_INT16(scaled >> 16);
    fix.Frac = TW_UINT16(scaled & 0xFFFF);
    return fix;
}

// Little-endian stores, the byte order of the DIB header fields.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A packed bottom-up DIB of the scripted picture.
HGLOBAL MakeDib(const Script& s) {
    // Only depths up to 8 carry a palette: 8 bits gives 256 entries, so the pixels start at 40 +
    // 1024 = 1064; at 24 bits they start right after the 40-byte header.
    const int bits = s.bits, w = s.width, h = s.height;
    const int colours = bits <= 8 ? 1 << bits : 0;
    // Rows are padded to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, a stride of 16 bytes; at 1 bit the same row takes 4 bytes.
    const size_t stride = ((size_t(w) * size_t(bits) + 31) / 32) * 4;
    const size_t offset = 40 + size_t(colours) * 4;
    // GHND zero-initialises the block, which the bit packing below relies on (it ORs into bytes)
    // and which leaves compression and colour counts at zero; depths the switch does not handle
    // stay all zero.
    HGLOBAL block = GlobalAlloc(GHND, offset + stride * size_t(h));
    if (!block) return nullptr;
    auto* dib = static_cast<uint8_t*>(GlobalLock(block));
    Put32(dib, 40);
    Put32(dib + 4, uint32_t(w));
    // A positive height marks the rows as bottom-up.
    Put32(dib + 8, uint32_t(h));
    Put16(dib + 12, 1);
    Put16(dib + 14, uint32_t(bits));
    Put32(dib + 20, uint32_t(stride * size_t(h)));
    // The header wants pixels per metre: 200 dpi becomes 200 / 0.0254, truncated to 7874.
    Put32(dib + 24, uint32_t(s.xres / 0.0254));
    Put32(dib + 28, uint32_t(s.yres / 0.0254));
    for (int i = 0; i < colours; ++i) {
        const uint8_t g = scripted::Grey(bits, unsigned(i));
        // Palette entries are blue, green, red and a reserved byte; the reserved byte keeps its
        // zero.
        uint8_t* e = dib + 40 + i * 4;
        e[0] = e[1] = e[2] = g;
    }
    for (int y = 0; y < h; ++y) {
        // Bottom-up storage puts picture row 0 in the last stored row, so tests reading top-left
        // pixel (0, 0) find it at offset + (h - 1) * stride.
        uint8_t* row = dib + offset + size_t(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            const uint32_t rgb = scripted::Rgb(x, y);
            const uint8_t r = uint8_t(rgb >> 16), g = uint8_t(rgb >> 8), b = uint8_t(rgb);
            switch (bits) {
            case 1:
            case 2:
            case 4:
            case 8: {
                const unsigned index = scripted::Index(bits, x, y);
                const size_t bit = size_t(x) * size_t(bits);
                // Pixels are packed from the high bits of each byte: at 4 bits, x = 0 shifts by 4
                // into the high nibble and x = 1 shifts by 0; at 1 bit, x = 3 shifts by 4.
                row[bit / 8] |= uint8_t(index << (8 - bits - bit % 8));
                break;
            }
            // 5-5-5 colour: the top five bits of each channel, red in bits 10 to 14.
            case 16: Put16(row + x * 2, uint32_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))); break;
            case 24:
                row[x * 3] = b, row[x * 3 + 1] = g, row[x * 3 + 2] = r;
                break;
            case 32:
                row[x * 4] = b, row[x * 4 + 1] = g, row[x * 4 + 2] = r, row[x * 4 + 3] = 0;
                break;
            }
        }
    }
    GlobalUnlock(block);
    return block;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The user in front of the source's dialog: a thread of the source, which
// posts its notifications to the application's window as real sources do.
class User {
public:
    ~User() { Stop(); }

    // A thread left from an earlier enable is stopped and joined first; the actions are moved into
    // the lambda, so the reference Run receives stays valid for the thread's life.
    void Start(std::vector<Action> actions, HWND window) {
        Stop();
        FStop = false;
        FHandled = 0;
        FThread = std::thread([this, actions = std::move(actions), window] { Run(actions, window); });
    }
    // FStop is set under the mutex before notifying, so a waiter cannot miss it between testing
    // its predicate and sleeping.
    void Stop() {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        if (FThread.joinable()) FThread.join();
    }
    // The application handed one of our messages to the source.
    void Handled() {
        {
            std::lock_guard lock(FMutex);
            ++FHandled;
        }
        FWake.notify_all();
    }

private:
    // Waits until Done() or stopped; false when stopped or out of time.
    template <typename F> bool WaitFor(F done) {
        std::unique_lock lock(FMutex);
        // Both a stop and the 20-second limit yield false, and the thread then gives up the
        // remaining actions.
        return FWake.wait_for(lock, std::chrono::seconds(20), [&] { return FStop || done(); }) && !FStop;
    }

    // Each posted action waits until the application has passed that many messages to
    // PROCESSEVENT, so actions never run ahead of the message loop; "await" and "quit" post
    // nothing counted and move straight on.
    void Run(const std::vector<Action>& actions, HWND window) {
        int posted = 0;
        for (const Action& a : actions) {
            if (a.what == "await") {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                // Polls every 5 ms for the file, returning at once on a stop; after 20 seconds it
                // logs a violation and continues with the next action.
                while (!FileExists(a.argument)) {
                    std::unique_lock lock(FMutex);
                    if (FWake.wait_for(lock, std::chrono::milliseconds(5), [&] { return FStop; })) return;
                    if (std::chrono::steady_clock::now() > until) {
                        Log("!await timed out");
                        break;
                    }
                }
                continue;
            }
            if (a.what == "quit") {
                PostMessageA(window, WM_QUIT, 0, 0);
                continue;
            }
            UINT message = kNotify;
            WPARAM code = 0;
            if (a.what == "scan") code = MSG_XFERREADY;
            else if (a.what == "close") code = MSG_CLOSEDSREQ;
            else message = kOther;
            if (!PostMessageA(window, message, code, 0)) Log("!post failed");
            ++posted;
            // For example after "scan" then "close", posted is 2 and the thread waits for the
            // second Handled before it ends.
            if (!WaitFor([&] { return FHandled >= posted; })) return;
        }
    }

    std::thread FThread;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = false;
    int FHandled = 0;
};

// What lives only while the library is loaded.
struct Manager {
    // Re-read from the file on every OPENDSM, which also refills the queue of transfer answers.
    Script script;
    bool open = false;
    bool sourceOpen = false;
    // Source states: 4 open, 5 enabled, 6 transfer ready, 7 transferring.
    int sourceState = 0;
    int pendingLeft = 0;
    HWND parent = nullptr;
    User user;
};

// One instance per loaded copy of the library, built on first use.
Manager& M() {
    static Manager manager;
    return manager;
}

bool Fails(const char* name) { return M().script.failing.count(name) != 0; }

// Records an out-of-order call as a "!" line so tests see it through Problems, and refuses it.
TW_UINT16 Sequence(const char* name) {
    Log("!sequence %s", name);
    return TWRC_FAILURE;
}

// strnlen bounds the read to the field size, so a field without a terminator still yields a
// string.
std::string Text(const char* s, size_t size) { return std::string(s, strnlen(s, size)); }

// Every identity field joined by "/", each fixed string read at most 34 bytes, so a test can
// compare what the application filled in.
std::string IdentityText(const TW_IDENTITY& id) {
    char text[512];
    std::snprintf(text, sizeof text, "%u/%u.%u/%u/%u/%s/%u.%u/%u/%s/%s/%s", unsigned(id.Id),
                  unsigned(id.Version.MajorNum), unsigned(id.Version.MinorNum), unsigned(id.Version.Language),
                  unsigned(id.Version.Country), Text(id.Version.Info, 34).c_str(), unsigned(id.ProtocolMajor),
                  unsigned(id.ProtocolMinor), unsigned(id.SupportedGroups), Text(id.Manufacturer, 34).c_str(),
                  Text(id.ProductFamily, 34).c_str(), Text(id.ProductName, 34).c_str());
    return text;
}

void FillSourceIdentity(TW_IDENTITY& id) {
    std::memset(&id, 0, sizeof id);
    id.Id = kSourceId;
    id.Version.MajorNum = 1;
    id.Version.Language = TWLG_USA;
    id.Version.Country = TWCY_USA;
    std::strcpy(id.Version.Info, "scripted");
    id.ProtocolMajor = 1;
    id.ProtocolMinor = 6;
    id.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(id.Manufacturer, "Pagora tests");
    std::strcpy(id.ProductFamily, "Scripted");
    std::strcpy(id.ProductName, "Scripted Source");
}

// Each call is logged before its order or failure checks, so refused calls still appear in the
// log.
TW_UINT16 ToManager(pTW_IDENTITY origin, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    Manager& m = M();
    if (dat == DAT_PARENT && msg == MSG_OPENDSM) {
        m.script = ReadScript();
        const HWND window = data ? *static_cast<HWND*>(data) : nullptr;
        Log("OPENDSM parent=%s origin=%s", IsWindow(window) ? "window" : "none", IdentityText(*origin).c_str());
        if (m.open) return Sequence("OPENDSM");
        if (Fails("OPENDSM")) return TWRC_FAILURE;
        // The application's identity receives this Id here, and every later call is checked
        // against it.
        origin->Id = kAppId;
        m.open = true;
        m.parent = window;
        return TWRC_SUCCESS;
    }
    if (origin->Id != kAppId) Log("!origin %u", unsigned(origin->Id));
    if (dat == DAT_PARENT && msg == MSG_CLOSEDSM) {
        const HWND window = data ? *static_cast<HWND*>(data) : nullptr;
        Log("CLOSEDSM parent=%s", window == m.parent ? "same" : "other");
        // The manager may be closed only while it is open and no source is open.
        if (!m.open || m.sourceOpen) return Sequence("CLOSEDSM");
        if (Fails("CLOSEDSM")) return TWRC_FAILURE;
        m.open = false;
        return TWRC_SUCCESS;
    }
    auto* id = static_cast<pTW_IDENTITY>(data);
    if (dat == DAT_IDENTITY && msg == MSG_OPENDS) {
        Log("OPENDS id=%u name='%s'", unsigned(id->Id), Text(id->ProductName, 34).c_str());
        if (!m.open || m.sourceOpen) return Sequence("OPENDS");
        if (Fails("OPENDS")) return TWRC_FAILURE;
        FillSourceIdentity(*id);
        m.sourceOpen = true;
        m.sourceState = 4;
        return TWRC_SUCCESS;
    }
    if (dat == DAT_IDENTITY && msg == MSG_CLOSEDS) {
        Log("CLOSEDS id=%u", unsigned(id->Id));
        // Closing needs state 4, so a source still enabled must be disabled first.
        if (!m.sourceOpen || m.sourceState != 4 || id->Id != kSourceId) return Sequence("CLOSEDS");
        if (Fails("CLOSEDS")) return TWRC_FAILURE;
        m.sourceOpen = false;
        m.sourceState = 0;
        return TWRC_SUCCESS;
    }
    if (dat == DAT_IDENTITY && msg == MSG_USERSELECT) {
        TW_IDENTITY zero{};
        // Logs whether the application passed an all-zero identity to the selection dialog.
        Log("USERSELECT zeroed=%d", std::memcmp(id, &zero, sizeof zero) == 0);
        if (!m.open) return Sequence("USERSELECT");
        if (Fails("USERSELECT")) return TWRC_FAILURE;
        // A cancelled selection leaves the identity untouched.
        if (m.script.selectCancel) return TWRC_CANCEL;
        FillSourceIdentity(*id);
        return TWRC_SUCCESS;
    }
    Log("!unknown manager call %u/%u", unsigned(dat), unsigned(msg));
    return TWRC_FAILURE;
}

TW_UINT16 ToSource(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    Manager& m = M();
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && msg == MSG_ENABLEDS) {
        auto* ui = static_cast<TW_USERINTERFACE*>(data);
        const HWND window = static_cast<HWND>(ui->hParent);
        Log("ENABLEDS show=%u modal=%u parent=%s", unsigned(ui->ShowUI), unsigned(ui->ModalUI),
            IsWindow(window) ? (window == m.parent ? "same" : "other") : "none");
        if (m.sourceState != 4) return Sequence("ENABLEDS");
        if (Fails("ENABLEDS")) return TWRC_FAILURE;
        m.sourceState = 5;
        // The user thread gets the window the application named in the user-interface block, which
        // is where its notifications are posted.
        m.user.Start(m.script.actions, window);
        return m.script.checkStatus ? TWRC_CHECKSTATUS : TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && msg == MSG_DISABLEDS) {
        Log("DISABLEDS");
        if (m.sourceState != 5) return Sequence("DISABLEDS");
        if (Fails("DISABLEDS")) return TWRC_FAILURE;
        // Joins the user thread, so no notification is posted after the source is disabled.
        m.user.Stop();
        m.sourceState = 4;
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT) {
        auto* event = static_cast<TW_EVENT*>(data);
        const MSG* message = static_cast<const MSG*>(event->pEvent);
        if (m.sourceState < 5) return Sequence("PROCESSEVENT");
        const bool ours = message->message == kNotify;
        // Whether the parent window was enabled at each event lets tests check how the dialog's
        // modality was honoured.
        Log("PROCESSEVENT %s parent-enabled=%d", ours ? "source" : "other", IsWindowEnabled(m.parent) ? 1 : 0);
        if (!ours) {
            event->TWMessage = MSG_NULL;
            // An "other" action has been seen by the source, so the user thread may go on even
            // though the event is not the source's.
            if (message->message == kOther) m.user.Handled();
            return TWRC_NOTDSEVENT;
        }
        event->TWMessage = TW_UINT16(message->wParam);
        if (message->wParam == MSG_XFERREADY) {
            m.sourceState = 6;
            // Each ready notification refills the count of images to hand over from the script.
            m.pendingLeft = m.script.pending;
        }
        m.user.Handled();
        return TWRC_DSEVENT;
    }
    if (dg == DG_IMAGE && dat == DAT_IMAGEINFO && msg == MSG_GET) {
        Log("IMAGEINFO");
        if (m.sourceState != 6) return Sequence("IMAGEINFO");
        auto* info = static_cast<TW_IMAGEINFO*>(data);
        std::memset(info, 0, sizeof *info);
        info->XResolution = ToFix32(m.script.xres);
        info->YResolution = ToFix32(m.script.yres);
        info->ImageWidth = m.script.width;
        info->ImageLength = m.script.height;
        info->BitsPerPixel = TW_INT16(m.script.bits);
        return TWRC_SUCCESS;
    }
    if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && msg == MSG_GET) {
        // The scripted answer is taken before the order check, so a transfer called out of order
        // still uses up one answer.
        std::string answer = "done";
        if (!m.script.xfers.empty()) {
            answer = m.script.xfers.front();
            m.script.xfers.pop_front();
        }
        Log("NATIVEXFER %s", answer.c_str());
        if (m.sourceState != 6) return Sequence("NATIVEXFER");
        // A failed transfer stays in state 6; a cancelled one moves to 7 without a handle and
        // still needs ENDXFER.
        if (answer == "fail") return TWRC_FAILURE;
        m.sourceState = 7;
        if (answer == "cancel") return TWRC_CANCEL;
        *static_cast<TW_HANDLE*>(data) = MakeDib(m.script);
        return TWRC_XFERDONE;
    }
    if (dg == DG_CONTROL && dat == DAT_PENDINGXFERS && msg == MSG_ENDXFER) {
        if (m.sourceState != 7) return Sequence("ENDXFER");
        // With pending 2, the first ENDXFER leaves 1 and returns to state 6 for another transfer;
        // the second leaves 0 and returns to state 5.
        if (m.pendingLeft > 0) --m.pendingLeft;
        static_cast<TW_PENDINGXFERS*>(data)->Count = TW_UINT16(m.pendingLeft);
        Log("ENDXFER count=%d", m.pendingLeft);
        m.sourceState = m.pendingLeft ? 6 : 5;
        return TWRC_SUCCESS;
    }
    if (dg == DG_CONTROL && dat == DAT_PENDINGXFERS && msg == MSG_RESET) {
        Log("RESET");
        // Discarding the pending images is allowed only in state 6 and always reports a count of
        // zero.
        if (m.sourceState != 6) return Sequence("RESET");
        m.pendingLeft = 0;
        static_cast<TW_PENDINGXFERS*>(data)->Count = 0;
        m.sourceState = 5;
        return TWRC_SUCCESS;
    }
    Log("!unknown source call %u/%u/%u", unsigned(dg), unsigned(dat), unsigned(msg));
    return TWRC_FAILURE;
}

} // namespace

extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest,
                                                                     TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                                                                     TW_MEMREF pData) {
    // A null destination addresses the manager; anything else must be the open source with its
    // fixed Id, or the call is logged as a violation and refused.
    if (!pOrigin) return TWRC_FAILURE;
    if (!pDest) return ToManager(pOrigin, DAT, MSG, pData);
    if (!M().sourceOpen || pDest->Id != kSourceId) {
        Log("!destination %u", unsigned(pDest->Id));
        return TWRC_FAILURE;
    }
    return ToSource(DG, DAT, MSG, pData);
}
