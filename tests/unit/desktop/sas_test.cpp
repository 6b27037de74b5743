// The secure attention sequence and the policy mode.
#include "desktop/sas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/sim/sim_desktop.h"

namespace tandrel {
namespace {

using strings = std::vector<std::string>;

const strings regArgs = {"add",
                         "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                         "/v",
                         "SoftwareSASGeneration",
                         "/t",
                         "REG_DWORD",
                         "/d",
                         "3",
                         "/f"};

struct Sas : ::testing::Test {
    simDesktop sim;
    desktop d = sim.bind();
};

TEST_F(Sas, SendSASSucceeds) {
    EXPECT_FALSE(sendSAS(d));
    EXPECT_EQ(sim.calls, (strings{"SendSAS 0"}));
}

TEST_F(Sas, SendSASWithoutTheLibrary) {
    sim.sasLoadError = "The specified module could not be found.";
    const auto e = sendSAS(d);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, "Failed to load sas.dll: The specified module could not be found.");
    EXPECT_EQ(sim.calls, (strings{"LoadLibrary sas.dll failed"}));
    EXPECT_TRUE(sim.sent.empty());
}

TEST_F(Sas, SendSASOnALinuxDesktopSaysItIsNotAvailable) {
    const struct {
        desktopKind kind;
        const char* text;
    } cases[] = {
        {desktopKind::x11, "Ctrl+Alt+Del is not available on this desktop (Linux/X11)."},
        {desktopKind::wayland, "Ctrl+Alt+Del is not available on this desktop (Linux/Wayland)."},
    };
    for (const auto& c : cases) {
        d.kind = c.kind;
        sim.sasLoadError = "never asked";
        const auto e = sendSAS(d);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->text, c.text);
        EXPECT_TRUE(sim.calls.empty());  // no library is loaded, nothing is sent
        EXPECT_TRUE(sim.sent.empty());
    }
}

TEST_F(Sas, EnableSASRunsRegFromTheSystemFolder) {
    EXPECT_FALSE(enableSAS(d));
    ASSERT_EQ(sim.ran.size(), 1u);
    EXPECT_EQ(sim.ran[0].program, "C:\\Windows\\system32\\reg.exe");
    EXPECT_EQ(sim.ran[0].args, regArgs);
    EXPECT_TRUE(sim.started.empty());
}

TEST_F(Sas, EnableSASFollowsTheSystemFolder) {
    sim.sysFolder = "D:\\WINNT\\System32";
    EXPECT_FALSE(enableSAS(d));
    sim.sysFolder = "E:\\";
    EXPECT_FALSE(enableSAS(d));
    ASSERT_EQ(sim.ran.size(), 2u);
    EXPECT_EQ(sim.ran[0].program, "D:\\WINNT\\System32\\reg.exe");
    EXPECT_EQ(sim.ran[1].program, "E:\\reg.exe");
}

TEST_F(Sas, EnableSASFailures) {
    const struct {
        runResult reply;
        bool unstartable;
        std::string text;
    } cases[] = {
        {{true, 1, "ERROR: Access is denied.\r\n"}, false, "ERROR: Access is denied.\r\n (run as administrator)"},
        {{true, 5, ""}, false, " (run as administrator)"},
        {{true, 0xFFFFFFFF, "x"}, false, "x (run as administrator)"},
        {{false, 0, ""}, false, " (run as administrator)"},
        {{false, 0, "stale"}, false, " (run as administrator)"},  // nothing ran, nothing captured
        {{true, 0, ""}, true, " (run as administrator)"},
    };
    for (const auto& c : cases) {
        sim.runReply = c.reply;
        sim.unstartable.clear();
        if (c.unstartable) sim.unstartable.push_back("C:\\Windows\\system32\\reg.exe");
        const auto e = enableSAS(d);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->text, c.text);
    }
}

TEST_F(Sas, EnableSASSucceedsOnExitZeroWhateverItPrints) {
    sim.runReply = {true, 0, "The operation completed successfully.\r\n"};
    EXPECT_FALSE(enableSAS(d));
}

TEST_F(Sas, MessageBox) {
    msgBox(d, "hello");
    msgBox(d, "");
    msgBox(d, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93");
    EXPECT_EQ(sim.calls, (strings{"MessageBox Tandrel 64 hello", "MessageBox Tandrel 64 ",
                                  "MessageBox Tandrel 64 Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93"}));
}

TEST_F(Sas, MessageBoxArguments) {
    struct seen {
        bool null;
        std::u16string text, caption;
        std::uint32_t flags;
    };
    std::vector<seen> boxes;
    d.messageBox = [&](const std::u16string* text, std::u16string_view caption, std::uint32_t flags) {
        boxes.push_back({text == nullptr, text ? *text : u"", std::u16string(caption), flags});
    };
    msgBox(d, "a\xE2\x9C\x93");
    msgBox(d, std::string_view("bad\0text", 8));
    msgBox(d, std::string_view("\0", 1));
    msgBox(d, "\xFF");
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_FALSE(boxes[0].null);
    EXPECT_EQ(boxes[0].text, u"a\u2713");
    EXPECT_EQ(boxes[0].caption, u"Tandrel");
    EXPECT_EQ(boxes[0].flags, 0x40u);
    EXPECT_TRUE(boxes[1].null);  // a NUL inside: passed as no text
    EXPECT_EQ(boxes[1].caption, u"Tandrel");
    EXPECT_EQ(boxes[1].flags, 0x40u);
    EXPECT_TRUE(boxes[2].null);
    EXPECT_FALSE(boxes[3].null);
    EXPECT_EQ(boxes[3].text, u"\uFFFD");
}

TEST_F(Sas, MessageBoxWithANulShowsNoText) {
    msgBox(d, std::string_view("bad\0text", 8));
    EXPECT_EQ(sim.calls, (strings{"MessageBox Tandrel 64"}));
}

TEST_F(Sas, PolicyModeSuccess) {
    EXPECT_EQ(policyMode(d), 0);
    EXPECT_EQ(sim.ran.size(), 1u);
    EXPECT_EQ(sim.calls, (strings{"MessageBox Tandrel 64 Done. Reboot to finish enabling Ctrl+Alt+Del."}));
}

TEST_F(Sas, PolicyModeWithoutAdministratorRights) {
    sim.runReply = {true, 1, "ERROR: Access is denied."};
    EXPECT_EQ(policyMode(d), 1);
    EXPECT_EQ(sim.ran.size(), 1u);
    EXPECT_EQ(sim.calls,
              (strings{"MessageBox Tandrel 64 Could not enable Ctrl+Alt+Del: ERROR: Access is "
                       "denied. (run as administrator)"}));
}

TEST_F(Sas, PolicyModeWhenRegDoesNotStart) {
    sim.unstartable.push_back("C:\\Windows\\system32\\reg.exe");
    EXPECT_EQ(policyMode(d), 1);
    EXPECT_EQ(sim.calls,
              (strings{"MessageBox Tandrel 64 Could not enable Ctrl+Alt+Del:  (run as administrator)"}));
}

// The system folder could not be read: no reg is run at all, from the drive's root or
// anywhere, and the person is told as when reg could not start.
TEST_F(Sas, WithoutTheSystemFolderNothingIsRun) {
    sim.sysFolder = "";
    const auto e = enableSAS(d);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, " (run as administrator)");
    EXPECT_EQ(policyMode(d), 1);
    EXPECT_TRUE(sim.ran.empty()) << sim.ran[0].program;
    EXPECT_TRUE(sim.started.empty());
    EXPECT_EQ(sim.calls,
              (strings{"MessageBox Tandrel 64 Could not enable Ctrl+Alt+Del:  (run as administrator)"}));
}

TEST_F(Sas, PolicyModeWithANulInTheOutput) {
    sim.runReply = {true, 1, std::string("odd\0output", 10)};
    EXPECT_EQ(policyMode(d), 1);
    EXPECT_EQ(sim.calls, (strings{"MessageBox Tandrel 64"}));
}

}  // namespace
}  // namespace tandrel
