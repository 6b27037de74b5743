// The app-window launcher.
#include "desktop/launcher.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/sim/sim_desktop.h"

namespace tandrel {
namespace {

using strings = std::vector<std::string>;

const std::string edge = "\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string chrome = "\\Google\\Chrome\\Application\\chrome.exe";
const std::string url = "http://127.0.0.1:47831/";
const strings appArgs = {"--app=" + url, "--window-size=480,640"};

const std::map<std::string, std::string> windowsEnv = {
    {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
    {"ProgramFiles", "C:\\Program Files"},
    {"LocalAppData", "C:\\Users\\ann\\AppData\\Local"},
};

struct Launcher : ::testing::Test {
    simDesktop sim;
    desktop d = sim.bind();
};

TEST_F(Launcher, CandidatesForSeveralEnvironments) {
    const struct {
        std::map<std::string, std::string> env;
        strings expect;
    } cases[] = {
        {windowsEnv,
         {"C:\\Program Files (x86)" + edge, "C:\\Program Files (x86)" + chrome,
          "C:\\Program Files" + edge, "C:\\Program Files" + chrome,
          "C:\\Users\\ann\\AppData\\Local" + edge, "C:\\Users\\ann\\AppData\\Local" + chrome}},
        {{}, {edge, chrome, edge, chrome, edge, chrome}},
        {{{"LocalAppData", "L:"}}, {edge, chrome, edge, chrome, "L:" + edge, "L:" + chrome}},
        {{{"ProgramFiles", "P:"}, {"Path", "C:\\bin"}},
         {edge, chrome, "P:" + edge, "P:" + chrome, edge, chrome}},
        // Windows spells some names in capitals; variable names ignore case there.
        {{{"PROGRAMFILES(X86)", "X:"}, {"LOCALAPPDATA", "Y:\\"}},
         {"X:" + edge, "X:" + chrome, edge, chrome, "Y:\\" + edge, "Y:\\" + chrome}},
        // A set but empty variable is the same as an unset one.
        {{{"ProgramFiles(x86)", ""}}, {edge, chrome, edge, chrome, edge, chrome}},
    };
    for (const auto& c : cases) {
        sim.env = c.env;
        EXPECT_EQ(browserCandidates(d), c.expect);
    }
}

TEST_F(Launcher, EdgeInTheProgramFolderWinsOverChromeInTheLocalFolder) {
    sim.env = windowsEnv;
    sim.files = {"C:\\Users\\ann\\AppData\\Local" + chrome, "C:\\Program Files (x86)" + edge};
    openWindow(d, url);
    ASSERT_EQ(sim.started.size(), 1u);
    EXPECT_EQ(sim.started[0].program, "C:\\Program Files (x86)" + edge);
    EXPECT_EQ(sim.started[0].args, appArgs);
    EXPECT_TRUE(sim.started[0].hidden);
}

TEST_F(Launcher, EachCandidateInTurn) {
    sim.env = windowsEnv;
    const strings all = browserCandidates(d);
    for (const std::string& only : all) {
        sim.files = {only};
        sim.started.clear();
        openWindow(d, url);
        ASSERT_EQ(sim.started.size(), 1u);
        EXPECT_EQ(sim.started[0].program, only);
        EXPECT_EQ(sim.started[0].args, appArgs);
    }
}

TEST_F(Launcher, NoBrowserUsesTheShellFromTheSystemFolder) {
    sim.env = windowsEnv;
    sim.files = {"C:\\Program Files\\Mozilla Firefox\\firefox.exe"};
    openWindow(d, url);
    ASSERT_EQ(sim.started.size(), 1u);
    EXPECT_EQ(sim.started[0].program, "C:\\Windows\\system32\\rundll32.exe");
    EXPECT_EQ(sim.started[0].args, (strings{"url.dll,FileProtocolHandler", url}));
    EXPECT_TRUE(sim.started[0].hidden);
}

TEST_F(Launcher, ABrowserThatFailsToStartIsPassedOver) {
    sim.env = windowsEnv;
    sim.files = {"C:\\Program Files (x86)" + edge, "C:\\Program Files" + chrome};
    sim.unstartable = {"C:\\Program Files (x86)" + edge};
    openWindow(d, url);
    ASSERT_EQ(sim.started.size(), 2u);
    EXPECT_EQ(sim.started[0].program, "C:\\Program Files (x86)" + edge);
    EXPECT_EQ(sim.started[1].program, "C:\\Program Files" + chrome);
    EXPECT_EQ(sim.started[1].args, appArgs);
}

// A folder named like a browser is no candidate: it is not even tried.
TEST_F(Launcher, AFolderNamedLikeABrowserIsNotTried) {
    sim.env = windowsEnv;
    sim.folders = {"C:\\Program Files (x86)" + edge, "C:\\Program Files" + chrome};
    sim.files = {"C:\\Users\\ann\\AppData\\Local" + chrome};
    openWindow(d, url);
    ASSERT_EQ(sim.started.size(), 1u) << sim.started[0].program;
    EXPECT_EQ(sim.started[0].program, "C:\\Users\\ann\\AppData\\Local" + chrome);
}

TEST_F(Launcher, WhenNoBrowserStartsTheShellIsTried) {
    sim.env = windowsEnv;
    sim.sysFolder = "D:\\Win\\System32";
    sim.files = {"C:\\Program Files (x86)" + edge, "C:\\Users\\ann\\AppData\\Local" + chrome};
    sim.unstartable = sim.files;
    sim.unstartable.push_back("D:\\Win\\System32\\rundll32.exe");  // not examined
    openWindow(d, url);
    ASSERT_EQ(sim.started.size(), 3u);
    EXPECT_EQ(sim.started[2].program, "D:\\Win\\System32\\rundll32.exe");
    EXPECT_EQ(sim.started[2].args, (strings{"url.dll,FileProtocolHandler", url}));
}

TEST_F(Launcher, UnsetVariablesLookForTheBareSuffix) {
    sim.files = {chrome};
    openWindow(d, url);
    ASSERT_EQ(sim.started.size(), 1u);
    EXPECT_EQ(sim.started[0].program, chrome);
}

TEST_F(Launcher, TheWindowOpensTheGivenAddress) {
    sim.files = {edge};
    openWindow(d, "http://127.0.0.1:9/x?y=1");
    ASSERT_EQ(sim.started.size(), 1u);
    EXPECT_EQ(sim.started[0].args, (strings{"--app=http://127.0.0.1:9/x?y=1", "--window-size=480,640"}));
}

TEST_F(Launcher, SystemProgramPath) {
    EXPECT_EQ(systemProgram(d, "reg.exe"), "C:\\Windows\\system32\\reg.exe");
    sim.sysFolder = "C:\\";
    EXPECT_EQ(systemProgram(d, "rundll32.exe"), "C:\\rundll32.exe");
    sim.sysFolder = "";  // the system folder could not be read
    EXPECT_EQ(systemProgram(d, "rundll32.exe"), std::nullopt);
}

// Without the system folder there is no shell handler to start, and nothing may be started
// from the root of a drive in its place; a browser that is found still opens.
TEST_F(Launcher, WithoutTheSystemFolderNoShellHandlerIsStarted) {
    sim.env = windowsEnv;
    sim.sysFolder = "";
    openWindow(d, url);
    EXPECT_TRUE(sim.started.empty()) << sim.started[0].program;

    sim.files = {"C:\\Program Files" + chrome};
    sim.unstartable = {"C:\\Program Files" + chrome};
    openWindow(d, url);
    ASSERT_EQ(sim.started.size(), 1u);
    EXPECT_EQ(sim.started[0].program, "C:\\Program Files" + chrome);

    sim.unstartable.clear();
    sim.started.clear();
    openWindow(d, url);
    ASSERT_EQ(sim.started.size(), 1u);
    EXPECT_EQ(sim.started[0].program, "C:\\Program Files" + chrome);
    EXPECT_EQ(sim.started[0].args, appArgs);
}

}  // namespace
}  // namespace tandrel

namespace tandrel {
namespace {

// On an X11 desktop the browsers are programs on PATH; a Wayland desktop finds them alike.
struct X11Launcher : ::testing::TestWithParam<desktopKind> {
    simDesktop sim;
    desktop d = sim.bind();
    void SetUp() override { d.kind = GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Linux, X11Launcher, ::testing::Values(desktopKind::x11, desktopKind::wayland));

TEST_P(X11Launcher, CandidatesByNameThenPathOrder) {
    const struct {
        std::optional<std::string> path;  // nothing: PATH unset
        strings dirs;                     // the folders searched, in order
    } cases[] = {
        {"/opt/b:/usr/bin", {"/opt/b", "/usr/bin"}},
        {std::nullopt, {"/usr/local/bin", "/usr/bin", "/bin"}},
        // Empty and relative entries would mean the agent's current folder: never searched.
        {"::/usr/bin:.:bin:./x:", {"/usr/bin"}},
        {"", {}},
        {"/opt/b//:/:/usr/bin/", {"/opt/b", "", "/usr/bin"}},
    };
    for (const auto& c : cases) {
        sim.env.clear();
        if (c.path) sim.env["PATH"] = *c.path;
        strings expect;
        for (const char* name : {"microsoft-edge", "google-chrome", "chromium", "chromium-browser"})
            for (const std::string& dir : c.dirs) expect.push_back(dir + "/" + name);
        EXPECT_EQ(browserCandidates(d), expect) << c.path.value_or("(unset)");
    }
}

TEST_P(X11Launcher, TheFirstBrowserByPreferenceStarts) {
    const struct {
        strings files, unstartable;
        strings tried;  // programs started, in order; xdg-open gets the bare address
    } cases[] = {
        {{"/usr/bin/chromium"}, {}, {"/usr/bin/chromium"}},
        // google-chrome later on PATH still beats chromium earlier on it.
        {{"/opt/b/chromium", "/usr/bin/google-chrome"}, {}, {"/usr/bin/google-chrome"}},
        {{"/opt/b/microsoft-edge", "/usr/bin/microsoft-edge", "/usr/bin/chromium-browser"}, {},
         {"/opt/b/microsoft-edge"}},
        // A browser that does not start (not executable, say) is passed over.
        {{"/opt/b/microsoft-edge", "/usr/bin/chromium"}, {"/opt/b/microsoft-edge"},
         {"/opt/b/microsoft-edge", "/usr/bin/chromium"}},
        {{"/usr/bin/xdg-open"}, {}, {"/usr/bin/xdg-open"}},
        {{"/usr/bin/chromium", "/usr/bin/xdg-open"}, {"/usr/bin/chromium"},
         {"/usr/bin/chromium", "/usr/bin/xdg-open"}},
        {{"/opt/b/xdg-open", "/usr/bin/xdg-open"}, {"/opt/b/xdg-open"},
         {"/opt/b/xdg-open", "/usr/bin/xdg-open"}},
        // Nothing on PATH: nothing is started; the Windows browsers and shell are not tried.
        {{"C:\\Program Files" + edge, "./chromium"}, {}, {}},
    };
    for (const auto& c : cases) {
        sim.env = {{"PATH", "/opt/b:/usr/bin"}, {"ProgramFiles", "C:\\Program Files"}};
        sim.files = c.files;
        sim.unstartable = c.unstartable;
        sim.started.clear();
        openWindow(d, url);
        ASSERT_EQ(sim.started.size(), c.tried.size());
        for (std::size_t i = 0; i < c.tried.size(); ++i) {
            EXPECT_EQ(sim.started[i].program, c.tried[i]);
            const bool opener = c.tried[i].ends_with("/xdg-open");
            EXPECT_EQ(sim.started[i].args, opener ? strings{url} : appArgs);
            EXPECT_TRUE(sim.started[i].hidden);
        }
    }
}

TEST_P(X11Launcher, AnEmptyPathEntryNeverFindsTheCurrentFolder) {
    sim.env = {{"PATH", ":"}};
    sim.files = {"chromium", "/chromium", "./chromium", "xdg-open", "/xdg-open"};
    openWindow(d, url);
    EXPECT_TRUE(sim.started.empty());
}

TEST_P(X11Launcher, WindowsKeepsItsOwnCandidates) {
    d.kind = desktopKind::windows;
    sim.env = {{"PATH", "/usr/bin"}, {"LocalAppData", "L:"}};
    sim.files = {"/usr/bin/chromium", "L:" + chrome};
    openWindow(d, url);
    ASSERT_EQ(sim.started.size(), 1u);
    EXPECT_EQ(sim.started[0].program, "L:" + chrome);
}

}  // namespace
}  // namespace tandrel
