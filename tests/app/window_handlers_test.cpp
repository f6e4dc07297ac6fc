/*
 * Drives the tray menu, the global shortcut, the close button and the second-instance handler
 * without a real window or desktop. The Handlers helper supplies a window lookup and tray
 * callbacks that all write to one journal, and the tests compare that journal with the expected
 * calls in order. Where a handler also logs, a LogCapture made beforehand reads back the lines.
 * FakeWindow changes its visibility on show and hide, so consecutive calls on one Handlers affect
 * each other.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/deep_links.h"
#include "app/global_shortcut.h"
#include "app/main_window.h"
#include "app/tray_menu.h"
#include "lifecycle_fakes.h"
#include "log_capture.h"

namespace quorvanta::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Entries = std::vector<std::string>;

// The tray's menu, its handlers and the shortcut against a fake window; events and quits go to
// the same journal as the window's calls, so their order shows.
struct Handlers {
    // The outer optional says whether there is a window at all, the inner one what its visibility
    // query answers. Passing std::optional<bool>() therefore still creates a window, while
    // std::nullopt creates none.
    explicit Handlers(std::optional<std::optional<bool>> window_state) {
        if (window_state) window.emplace(journal, *window_state);
    }
    // The window is looked up on each call, and the function captures this, so the Handlers object
    // has to outlive it.
    WindowLookup lookup() {
        return [this]() -> MainWindow* { return window ? &*window : nullptr; };
    }
    TrayHandlers tray() {
        return TrayHandlers(
            lookup(),
            [this](std::string_view name, const std::string& payload) {
                journal.add(fmt::format("emit {} {}", name, payload));
            },
            [this] { journal.add("quit"); });
    }

    // Declared before window, which keeps a reference to it and is destroyed first.
    testing::Journal journal;
    std::optional<testing::FakeWindow> window;
};

struct ToggleCase {
    const char* name;
    std::optional<std::optional<bool>> window;  // none: no window; inner none: query fails
    // Expected from the tray item and from the shortcut alike.
    Entries calls;
    const char* shortcut_line;  // the shortcut's DEBUG line, or nullptr
};

// A failing query is treated like a hidden window: showing one that is already visible does no
// harm, while hiding on a guess could lose it.
const ToggleCase kToggleCases[] = {
    {"visible", std::optional<bool>(true), {"hide"}, "Window hidden via global shortcut"},
    {"hidden", std::optional<bool>(false), {"show", "focus"}, "Window shown via global shortcut"},
    {"query failing", std::optional<bool>(), {"show", "focus"}, "Window shown via global shortcut"},
    {"no window", std::nullopt, {}, nullptr},
};

TEST(WindowToggle, ShowHideItemAndShortcutFollowTheTable) {
    for (const auto& c : kToggleCases) {
        Handlers tray_case(c.window);
        tray_case.tray().handle_menu_event("show_hide");
        EXPECT_EQ(tray_case.journal.entries(), c.calls) << "tray: " << c.name;

        // A fresh set, because the tray call above has already changed the first window's
        // visibility.
        Handlers shortcut_case(c.window);
        testing::LogCapture log;
        handle_global_shortcut(shortcut_case.lookup(), ShortcutState::Pressed);
        EXPECT_EQ(shortcut_case.journal.entries(), c.calls) << "shortcut: " << c.name;
        const auto text = log.text();
        if (c.shortcut_line != nullptr) {
            EXPECT_THAT(text, HasSubstr(fmt::format("DEBUG shortcuts: {}\n", c.shortcut_line)))
                << c.name;
        } else {
            // Without a window the shortcut logs nothing at all, so the check covers the target's
            // name rather than one message.
            EXPECT_THAT(text, Not(HasSubstr("shortcuts:"))) << c.name;
        }
    }
}

TEST(WindowToggle, ShortcutPressedTwiceHidesThenShowsAndReleaseDoesNothing) {
    Handlers h(std::optional<bool>(true));
    handle_global_shortcut(h.lookup(), ShortcutState::Pressed);
    handle_global_shortcut(h.lookup(), ShortcutState::Released);
    // The first press left the window hidden, so this one shows it. Had the release toggled as
    // well, the journal would read hide, show, focus, hide.
    handle_global_shortcut(h.lookup(), ShortcutState::Pressed);
    EXPECT_THAT(h.journal.entries(), ElementsAre("hide", "show", "focus"));
}

TEST(TrayMenu, ItemsInOrderWithTheirLabels) {
    ASSERT_EQ(kTrayMenu.size(), 4u);
    EXPECT_EQ(kTrayMenu[0].id, "show_hide");
    EXPECT_EQ(kTrayMenu[0].label, "Show/Hide");
    EXPECT_EQ(kTrayMenu[1].id, "new_chat");
    EXPECT_EQ(kTrayMenu[1].label, "New Chat");
    // An empty id marks the separator; choosing it does nothing, as the quit test below checks
    // with "".
    EXPECT_TRUE(kTrayMenu[2].id.empty()) << "separator";
    EXPECT_EQ(kTrayMenu[3].id, "quit");
    EXPECT_EQ(kTrayMenu[3].label, "Quit Quorvanta");
    EXPECT_EQ(kTrayTooltip, "Quorvanta");
}

TEST(TrayMenu, NewChatShowsFocusesThenEmits) {
    Handlers hidden(std::optional<bool>(false));
    hidden.tray().handle_menu_event("new_chat");
    EXPECT_THAT(hidden.journal.entries(), ElementsAre("show", "focus", "emit tray-new-chat null"));

    // Unlike Show/Hide this is no toggle: a window that is already visible is shown and focused
    // again, never hidden.
    Handlers visible(std::optional<bool>(true));
    visible.tray().handle_menu_event("new_chat");
    EXPECT_THAT(visible.journal.entries(), ElementsAre("show", "focus", "emit tray-new-chat null"));

    // The event would have no page to reach, so it is dropped along with the window calls.
    Handlers none(std::nullopt);
    none.tray().handle_menu_event("new_chat");
    EXPECT_THAT(none.journal.entries(), IsEmpty()) << "no window, no event";
}

TEST(TrayMenu, QuitStartsTheQuitTaskAndOtherIdsDoNothing) {
    Handlers h(std::optional<bool>(true));
    const auto tray = h.tray();
    tray.handle_menu_event("quit");
    // Ids match exactly, including case and spaces. The window is visible, so if "show_hide " were
    // accepted a "hide" would turn up in the journal.
    tray.handle_menu_event("Quit");
    tray.handle_menu_event("");
    tray.handle_menu_event("show_hide ");
    EXPECT_THAT(h.journal.entries(), ElementsAre("quit"));
}

TEST(WindowClose, HidesToAShownTrayAndOtherwiseOnlyMinimises) {
    Handlers tray(std::optional<bool>(true));
    testing::LogCapture log;
    // The flag says whether a tray is there to bring the window back. Without one a hidden window
    // could not be reached from a tray, so the second half expects it to be minimised.
    handle_close_requested(*tray.window, true);
    EXPECT_THAT(tray.journal.entries(), ElementsAre("hide"));
    EXPECT_THAT(log.text(), HasSubstr("DEBUG tray: Window hidden to tray\n"));

    Handlers no_tray(std::optional<bool>(true));
    handle_close_requested(*no_tray.window, false);
    EXPECT_THAT(no_tray.journal.entries(), ElementsAre("minimize"));
    EXPECT_THAT(log.text(), HasSubstr("INFO tray: No tray host on the session bus: window "
                                      "minimised instead of hidden\n"));
}

TEST(SecondInstance, PresentsTheWindowAndKeepsItsDeepLinksUntilThePageAsks) {
    Handlers h(std::optional<bool>(false));
    bridge::DeepLinkInbox inbox;
    std::vector<std::string> events;
    const bridge::EventSink emit = [&events](std::string_view name, const std::string& payload) {
        events.push_back(std::string(name) + " " + payload);
    };
    testing::LogCapture log;
    // Two of the six arguments are kept. "QuorVanta:other" passes because the scheme is compared
    // without regard to case and needs no slashes; "quorvanta:" has nothing after the colon,
    // "quorvantax" is another scheme, and the flag and the web address are no deep links.
    handle_second_instance(h.lookup(),
                           {"quorvanta://models/hf/llm/org/repo", "--verbose", "https://x.test/",
                            "QuorVanta:other", "quorvanta:", "quorvantax:y"},
                           inbox, emit);
    EXPECT_THAT(h.journal.entries(), ElementsAre("show", "focus"));
    EXPECT_THAT(events, IsEmpty()) << "kept while the page has not asked";
    // take() does two things: it hands over and empties what was kept, in order and with its
    // spelling unchanged, and it marks the page as having asked, so later links are emitted
    // instead of stored.
    EXPECT_THAT(inbox.take(), ElementsAre("quorvanta://models/hf/llm/org/repo", "QuorVanta:other"));
    EXPECT_THAT(inbox.take(), IsEmpty());
    EXPECT_THAT(log.text(), HasSubstr("deep_link: Deep link received: "
                                      "\"quorvanta://models/hf/llm/org/repo\"\n"));

    // Once the page has asked, each launch's links go out as one event.
    Handlers none(std::nullopt);
    handle_second_instance(none.lookup(), {"quorvanta://a", "quorvanta://b"}, inbox, emit);
    // A launch without links emits nothing, so the list below holds a single event for the two
    // launches.
    handle_second_instance(none.lookup(), {"--plain"}, inbox, emit);
    EXPECT_THAT(events, ElementsAre(R"(deep-link://new-url ["quorvanta://a","quorvanta://b"])"))
        << "sent even without a window";
    // Links that went out as an event are not stored too, or the page would receive them twice.
    EXPECT_THAT(inbox.take(), IsEmpty());
}

TEST(GlobalShortcut, RegistrationOutcomeIsLogged) {
    testing::LogCapture log;
    // An empty expected stands for success; the failure below carries its reason, which has to
    // appear in the warning.
    report_shortcut_registration({});
    report_shortcut_registration(tl::unexpected(std::string("taken")));
    const auto text = log.text();
    EXPECT_THAT(text,
                HasSubstr(" INFO shortcuts: Registered global shortcut: Cmd/Ctrl+Shift+L to toggle "
                          "window\n"));
    EXPECT_THAT(text, HasSubstr(" WARN shortcuts: Failed to register global shortcut: taken\n"));
    EXPECT_EQ(kGlobalShortcut, "<Super><Shift>L");
}

}  // namespace
}  // namespace quorvanta::app
