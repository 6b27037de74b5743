// The watcher while the helper's input cannot get through: a secure screen or a window of a
// higher integrity level in front.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/status_stream.h"
#include "core/watch.h"
#include "desktop/integrity.h"
#include "fixture.h"

namespace tandrel::testing {
namespace {

const std::string secureErr =
    "{\"m\":\"Input blocked: Windows is showing a secure screen.\",\"t\":\"err\"}\n";
const std::string adminErr =
    "{\"m\":\"Input blocked: a window running as administrator is in front.\",\"t\":\"err\"}\n";
const std::string pausedMsg = "{\"ms\":3000,\"t\":\"paused\"}\n";

// What the desktop shows: the user's own, a secure screen, or an administrator window.
enum class shows { own, secure, admin };

struct Blocked : coreFixture {
    std::vector<std::string> published;
    subscriber sub{[this](const std::string& n) {
        published.push_back(n);
        return true;
    }};

    void SetUp() override {
        subscribe(s, sub);
        connect();
        sim.cursor = {500, 500};
        s.setEnabled(true);
        tick();  // publishes "control"
        published.clear();
    }

    void scene(shows what) {
        sim.inputDesktop = what == shows::secure ? std::optional<std::u16string>(u"Winlogon")
                                                 : std::optional<std::u16string>(u"Default");
        sim.putHigherInFront(what == shows::admin);
    }

    void tick() {
        hc.advance(30ms);
        watchTick(s);
    }

    // Control off and on again on an ordinary desktop, the cursor at (500, 500).
    void reset() {
        s.setEnabled(false);
        scene(shows::own);
        sim.cursorFails = false;
        sim.cursor = {500, 500};
        s.pausedTill = distantPast;
        hc.advance(1s);  // past any activity notice
        tick();
        s.setEnabled(true);
        tick();
        tick();
        received();
        published.clear();
    }
};

TEST_F(Blocked, EachKindOfBlockIsNamedAndToldOnce) {
    struct row {
        const char* what;
        std::optional<std::u16string> inputDesktop;
        bool foregroundHigher;
        const char* state;
        std::vector<std::string> told;
    };
    const row rows[] = {
        {"own desktop", u"Default", false, "control", {}},
        {"own desktop, other case", u"DEFAULT", false, "control", {}},
        {"Winlogon desktop", u"Winlogon", false, "blocked\nsecure", {secureErr}},
        {"screen saver desktop", u"Screen-saver", false, "blocked\nsecure", {secureErr}},
        {"input desktop unreadable", std::nullopt, false, "blocked\nsecure", {secureErr}},
        {"near miss of Default", u"Default2", false, "blocked\nsecure", {secureErr}},
        {"empty desktop name", u"", false, "blocked\nsecure", {secureErr}},
        {"secure screen over an administrator window", u"Winlogon", true, "blocked\nsecure",
         {secureErr}},
        {"administrator window", u"Default", true, "blocked\nadmin", {adminErr}},
    };
    for (const row& r : rows) {
        reset();
        sim.inputDesktop = r.inputDesktop;
        sim.putHigherInFront(r.foregroundHigher);
        for (int i = 0; i < 20; ++i) tick();
        EXPECT_EQ(s.status(), r.state) << r.what;
        EXPECT_EQ(received(), r.told) << r.what;  // nothing repeated while it lasts
        const std::vector<std::string> changes =
            std::string(r.state) == "control" ? std::vector<std::string>{}
                                              : std::vector<std::string>{r.state};
        EXPECT_EQ(published, changes) << r.what;
        EXPECT_TRUE(s.enabled) << r.what;
    }
}

TEST_F(Blocked, EntryAndExitArePublishedOnTheFollowingTick) {
    scene(shows::secure);
    tick();
    EXPECT_EQ(received(), std::vector<std::string>{secureErr});
    EXPECT_TRUE(published.empty());
    tick();
    EXPECT_EQ(published, std::vector<std::string>{"blocked\nsecure"});
    scene(shows::own);
    tick();
    tick();
    EXPECT_EQ(published, (std::vector<std::string>{"blocked\nsecure", "control"}));
    EXPECT_TRUE(received().empty());  // the end of a block is not an error
}

TEST_F(Blocked, OneErrPerChangeOfKind) {
    const shows steps[] = {shows::own,    shows::secure, shows::secure, shows::admin,
                           shows::admin,  shows::secure, shows::own,    shows::own,
                           shows::admin};
    for (const shows st : steps) {
        scene(st);
        tick();
    }
    tick();  // the last administrator answer settles
    tick();
    EXPECT_EQ(received(), (std::vector<std::string>{secureErr, adminErr, secureErr, adminErr}));
    EXPECT_EQ(published, (std::vector<std::string>{"blocked\nsecure", "blocked\nadmin",
                                                    "blocked\nsecure", "control",
                                                    "blocked\nadmin"}));
}

// A Wayland portal's consent dialog: control is on, the input waits, both people are told.
TEST_F(Blocked, AConsentDialogWaitingForThePersonIsABlockToldOnce) {
    const std::string consentErr =
        "{\"m\":\"Waiting for the person at this computer to allow remote control: they must "
        "switch on \\\"Allow remote interaction\\\", then click \\\"Share\\\". Your input is kept "
        "until then.\",\"t\":\"err\"}\n";
    bool asking = true;
    s.d.awaitingConsent = [&asking] { return asking; };
    for (int i = 0; i < 10; ++i) tick();
    EXPECT_EQ(s.status(), "blocked\nconsent");
    EXPECT_EQ(received(), std::vector<std::string>{consentErr});
    EXPECT_TRUE(s.enabled);
    // Answered: control, with nothing more said.
    asking = false;
    tick();
    tick();
    EXPECT_EQ(published, (std::vector<std::string>{"blocked\nconsent", "control"}));
    EXPECT_TRUE(received().empty());
    s.d.awaitingConsent = nullptr;
}

// Cursor readings through a block: none of the ones marked false may pause the helper.
TEST_F(Blocked, CursorReadsDuringAndAfterABlock) {
    struct step {
        shows what;
        std::optional<point> cursor;  // nothing: GetCursorPos fails
        bool paused;
    };
    struct scenario {
        const char* name;
        bool controlOffAtStart;  // the block (or failure) began before control went on
        std::vector<step> steps;
    };
    const scenario scenarios[] = {
        {"secure screen: the made-up (0, 0) and failed reads, then the hand elsewhere",
         false,
         {{shows::secure, point{0, 0}, false},
          {shows::secure, std::nullopt, false},
          {shows::secure, point{900, 100}, false},
          {shows::own, std::nullopt, false},  // the block is over, the cursor not yet readable
          {shows::own, point{800, 300}, false},  // re-bases
          {shows::own, point{803, 303}, false},
          {shows::own, point{807, 300}, true}}},  // motion counts again
        {"secure screen gone, the cursor back where it was", false,
         {{shows::secure, std::nullopt, false}, {shows::own, point{500, 500}, false},
          {shows::own, point{504, 500}, true}}},
        {"administrator window: the local user's motion still counts", false,
         {{shows::admin, point{500, 500}, false},
          {shows::admin, std::nullopt, false},
          {shows::admin, point{530, 500}, false},  // after a failed read: re-bases
          {shows::admin, point{535, 500}, true},
          {shows::own, point{535, 500}, false},  // the block holds until a second answer
          {shows::own, point{900, 900}, false},  // the first position after the block
          {shows::own, point{905, 900}, true}}},
        {"no block, a failed read is no move and the next good one is compared", false,
         {{shows::own, std::nullopt, false}, {shows::own, point{500, 500}, false},
          {shows::own, point{504, 500}, true}}},
        {"control switched on while the cursor cannot be read", true,
         {{shows::own, std::nullopt, false}, {shows::own, point{100, 700}, false},
          {shows::own, point{104, 700}, true}}},
    };
    for (const scenario& sc : scenarios) {
        reset();
        if (sc.controlOffAtStart) {
            s.setEnabled(false);
            sim.cursorFails = true;
            s.setEnabled(true);
        }
        for (std::size_t i = 0; i < sc.steps.size(); ++i) {
            const step& st = sc.steps[i];
            scene(st.what);
            sim.cursorFails = !st.cursor;
            if (st.cursor) sim.cursor = *st.cursor;
            s.pausedTill = distantPast;  // each step on its own
            tick();
            const std::vector<std::string> got = received();
            const bool paused = std::find(got.begin(), got.end(), pausedMsg) != got.end();
            EXPECT_EQ(paused, st.paused) << sc.name << ", step " << i;
        }
    }
}

TEST_F(Blocked, PausedAndLinkedComeBeforeBlocked) {
    scene(shows::admin);
    tick();
    tick();
    sim.cursor = {540, 500};
    tick();
    EXPECT_EQ(received(), (std::vector<std::string>{adminErr, pausedMsg}));
    tick();
    EXPECT_EQ(s.status(), "paused");
    hc.advance(3s);
    tick();
    EXPECT_EQ(published,
              (std::vector<std::string>{"blocked\nadmin", "paused", "blocked\nadmin"}));
    sessionMessage(s, R"({"t":"disable"})");
    tick();
    EXPECT_EQ(published.back(), "linked");
}

TEST_F(Blocked, PauseKeyDuringABlockSwitchesControlOff) {
    for (const shows kind : {shows::secure, shows::admin}) {
        reset();
        sessionMessage(s, R"({"t":"key","code":"KeyQ","down":true})");
        scene(kind);
        tick();
        tick();
        received();
        sim.pauseDown = true;
        tick();
        EXPECT_EQ(received(), std::vector<std::string>{"{\"t\":\"kill\"}\n"});
        EXPECT_FALSE(s.enabled);
        EXPECT_TRUE(s.held.empty());
        tick();
        EXPECT_EQ(published.back(), "linked");
        sim.pauseDown = false;
    }
}

TEST_F(Blocked, ControlOnAgainDuringABlockTellsThePageAgain) {
    scene(shows::secure);
    tick();
    tick();
    EXPECT_EQ(received(), std::vector<std::string>{secureErr});
    sessionMessage(s, R"({"t":"disable"})");
    tick();
    EXPECT_EQ(published.back(), "linked");
    sim.desktopReads = sim.foregroundReads = 0;
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(sim.desktopReads + sim.foregroundReads, 0);  // nothing is read while off
    EXPECT_TRUE(received().empty());

    sessionMessage(s, R"({"t":"enable"})");
    tick();
    tick();
    EXPECT_EQ(received(), std::vector<std::string>{secureErr});
    EXPECT_EQ(published,
              (std::vector<std::string>{"blocked\nsecure", "linked", "control", "blocked\nsecure"}));
}

TEST_F(Blocked, CommandsStillRunAndRefusalsAreOnlyCounted) {
    struct row {
        shows what;
        std::uint64_t refused;  // counted only where no block explains them
    };
    for (const row r : {row{shows::own, 3}, row{shows::secure, 0}, row{shows::admin, 0}}) {
        reset();
        s.refused = 0;
        scene(r.what);
        tick();
        tick();
        tick();  // published
        received();
        const std::string before = s.state;
        sim.refuseInput = true;
        const std::size_t sent = sim.sent.size();
        sessionMessage(s, R"({"t":"mv","x":0.5,"y":0.5})");
        sessionMessage(s, R"({"t":"key","code":"KeyA","down":true})");
        sessionMessage(s, R"({"t":"key","code":"KeyA","down":false})");
        EXPECT_EQ(sim.sent.size(), sent + 3);  // carried out: Windows decides what gets through
        EXPECT_EQ(received(), std::vector<std::string>{"{\"t\":\"act\"}\n"});
        for (int i = 0; i < 5; ++i) tick();
        EXPECT_EQ(s.refused, r.refused);
        EXPECT_TRUE(received().empty());  // a refusal makes up no block
        EXPECT_EQ(s.state, before);
        sim.refuseInput = false;
    }
}

// The secure screen ends with an administrator window already in front (the UAC prompt
// for that very program): the mouse the user moved on the secure screen is not a take-over.
TEST_F(Blocked, SecureScreenStraightToAnAdministratorWindowIsNoTakeOver) {
    scene(shows::secure);
    sim.cursor = {0, 0};  // made up while the secure screen is up
    tick();
    sim.cursor = {1400, 200};  // where the user left the mouse on it
    tick();
    scene(shows::admin);
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(received(), (std::vector<std::string>{secureErr, adminErr}));
    EXPECT_EQ(published, (std::vector<std::string>{"blocked\nsecure", "blocked\nadmin"}));
    sim.cursor = {1410, 200};  // and a local move after that still counts
    tick();
    EXPECT_EQ(received(), std::vector<std::string>{pausedMsg});
}

// What the calls answer on successive ticks, and what the page and the helper are told.
TEST_F(Blocked, AnAdministratorBlockBeginsAndEndsOnTwoAnswersInARow) {
    constexpr hwnd front = 0x51;
    constexpr std::uint32_t invalidParameter = 87;
    const ownerAnswers high{700, false, 0, 0, 0x3000};
    const ownerAnswers refused{700, false, errorAccessDenied, 0, std::nullopt};
    const ownerAnswers ended{700, false, invalidParameter, 0, std::nullopt};
    const ownerAnswers same{700, false, 0, 0, 0x2000};
    const ownerAnswers gone{};  // pid 0
    struct scenario {
        const char* name;
        std::vector<ownerAnswers> ticks;
        std::vector<std::string> told;
        std::vector<std::string> shown;  // published states
    };
    const scenario scenarios[] = {
        {"one tick of a high answer is no block", {same, high, same, same}, {}, {}},
        {"a process that ended is no block", {ended, ended, ended, ended}, {}, {}},
        {"a window gone between the calls is no block", {gone, gone, gone}, {}, {}},
        {"a refusal twice is a block", {refused, refused, refused}, {adminErr},
         {"blocked\nadmin"}},
        {"a high level twice, then one ended answer: still blocked",
         {high, high, ended, high, high}, {adminErr}, {"blocked\nadmin"}},
        {"the block ends on two answers that say so", {high, high, same, same, same}, {adminErr},
         {"blocked\nadmin", "control"}},
    };
    for (const scenario& sc : scenarios) {
        reset();
        sim.foreground = front;
        for (const ownerAnswers& a : sc.ticks) {
            sim.owners[front] = a;
            tick();
        }
        tick();  // publishes the last state
        EXPECT_EQ(received(), sc.told) << sc.name;
        EXPECT_EQ(published, sc.shown) << sc.name;
        sim.foreground = 0;
    }
}

// An agent started on a desktop of its own (a kiosk shell, a desktop made by a tool).
TEST_F(Blocked, TheInputDesktopIsComparedWithTheAgentsOwn) {
    struct row {
        std::optional<std::u16string> own;
        std::optional<std::u16string> input;
        const char* state;
    };
    const row rows[] = {
        {u"Kiosk", u"Kiosk", "control"},
        {u"Kiosk", u"kiosk", "control"},
        {u"Kiosk", u"Default", "blocked\nsecure"},
        {u"Kiosk", u"Winlogon", "blocked\nsecure"},
        {std::nullopt, u"Default", "control"},  // unreadable: the usual name
        {std::nullopt, u"Kiosk", "blocked\nsecure"},
    };
    for (const row& r : rows) {
        simDesktop fresh;
        fresh.ownDesktop = r.own;
        fresh.inputDesktop = r.input;
        desktop fd = fresh.bind();
        server fs{fd, hc.bind()};
        sessionBegin(fs, page.bind());
        fs.setEnabled(true);
        watchTick(fs);
        watchTick(fs);
        EXPECT_EQ(fs.status(), r.state);
        fs.setEnabled(false);
    }
    page.written.clear();
}

// A click goes to the window under the pointer, which need not be the one in front.
TEST_F(Blocked, APressOnAnAdministratorWindowUnderThePointerIsABlock) {
    constexpr hwnd elevated = 0x77;
    sim.owners[elevated] = ownerAnswers{900, false, 0, 0, 0x3000};
    sim.underCursor = elevated;
    sessionMessage(s, R"({"t":"mv","x":0.25,"y":0.25})");
    tick();
    EXPECT_EQ(s.status(), "control");  // a pointer over it is nothing yet: the front counts
    received();
    sessionMessage(s, R"({"t":"btn","b":0,"down":true,"x":0.25,"y":0.25})");
    sessionMessage(s, R"({"t":"btn","b":0,"down":false,"x":0.25,"y":0.25})");
    sessionMessage(s, R"({"t":"btn","b":0,"down":true,"x":0.25,"y":0.25})");
    EXPECT_EQ(received(), std::vector<std::string>{adminErr});  // once
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_EQ(s.status(), "blocked\nadmin");
    EXPECT_EQ(received(), std::vector<std::string>{});
    // The pointer leaves it: the block ends, with nothing more said.
    sim.underCursor = 0;
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_EQ(s.status(), "control");
    EXPECT_EQ(published, (std::vector<std::string>{"blocked\nadmin", "control"}));
    EXPECT_TRUE(received().empty());
    // A press on an ordinary window asks no more than that once.
    sim.pointReads = 0;
    sessionMessage(s, R"({"t":"btn","b":0,"down":true,"x":0.5,"y":0.5})");
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_EQ(sim.pointReads, 1);
}

// A screen locker holds the keyboard: the helper's keys would go into its unlock prompt.
TEST_F(Blocked, AKeyboardHeldByAnotherProgramIsALockedScreen) {
    const std::string lockedErr = "{\"m\":\"Input blocked: the screen is locked.\",\"t\":\"err\"}\n";
    struct scenario {
        const char* name;
        bool helperHolds;           // the helper holds a key when the grab begins
        std::vector<bool> grabbed;  // per tick (30 ms)
        std::vector<std::string> told;
        const char* state;          // after the last tick
    };
    const std::vector<bool> oneTick{true, false, false};
    const std::vector<bool> twoTicks{true, true, true};
    const std::vector<bool> sixSeconds(200, true);
    const scenario scenarios[] = {
        {"a menu's moment (one tick)", false, oneTick, {}, "control"},
        {"a grab on two ticks in a row", false, twoTicks, {lockedErr}, "blocked\nlocked"},
        {"a grab while the helper holds a key: not within 5 s", true, {true, true, true, true},
         {}, "control"},
        {"a grab while the helper holds a key, for 6 s", true, sixSeconds, {lockedErr},
         "blocked\nlocked"},
        {"unlocked again", false, {true, true, true, false, false}, {lockedErr}, "control"},
    };
    for (const scenario& sc : scenarios) {
        reset();
        hc.advance(2s);  // the helper's last input long ago
        if (sc.helperHolds) sessionMessage(s, R"({"t":"key","code":"AltLeft","down":true})");
        received();
        for (const bool g : sc.grabbed) {
            sim.keyboardHeld = g;
            tick();
        }
        tick();
        EXPECT_EQ(received(), sc.told) << sc.name;
        EXPECT_EQ(s.status(), sc.state) << sc.name;
        sim.keyboardHeld = false;
        s.held.clear();
    }
    // Asked only while control is on.
    s.setEnabled(false);
    sim.grabProbes = 0;
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(sim.grabProbes, 0);
}

}  // namespace
}  // namespace tandrel::testing
