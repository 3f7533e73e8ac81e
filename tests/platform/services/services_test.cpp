/*
 * Runs the platform services without a screen, a network or a real advertisement, and checks them
 * from two sides: what listeners and callbacks receive, and which JSON lines go to the trace. The
 * ServicesTest fixture gives each test a new trace and a set of services writing to it, and the
 * traced events are compared without their time stamps. Advertisement tests drive a placement
 * through set_ready, show and finish; consent tests do the same with show and close. LaunchTest
 * adds a small shell script in place of the desktop opener, so a real child process can be started
 * and waited for.
 */
#include "platform/services/services.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace gs {
namespace {

using nlohmann::json;

// Every line of a captured trace without its frame and time stamps.
std::vector<json> trace_events(const Trace& trace) {
    std::vector<json> events;
    for (const auto& line : trace.lines()) {
        json j = json::parse(line);
        // The stamps are dropped so that a test can state whole events. Objects compare by key and
        // value, so the order of keys in the line plays no part here.
        j.erase("frame");
        j.erase("time");
        events.push_back(std::move(j));
    }
    return events;
}

class ServicesTest : public ::testing::Test {
protected:
    // Capturing starts before the test body, so the first request a test makes is already among
    // the lines.
    ServicesTest() { trace.capture(true); }
    std::vector<json> events() const { return trace_events(trace); }

    // Must stay above services: members are built in order of declaration, and services is given a
    // reference to the trace and writes to it.
    Trace trace;
    Services services{trace};
};

// Writes every callback as one line: "ready video", "finished video skipped", ...
class RecordingListener : public AdListener {
public:
    // The log is held by reference and has to outlive the listener. Several listeners can share
    // one log, which then shows the order of their calls; the name tells them apart, as in "b:
    // ready video".
    explicit RecordingListener(std::vector<std::string>& log, std::string name = "") : log_(log), name_(std::move(name)) {}
    // The name arrives as a view, so it is copied into a string before it is kept.
    void on_ready(std::string_view p) override { record("ready " + std::string(p)); }
    void on_error(std::string_view m) override { record("error " + std::string(m)); }
    void on_started(std::string_view p) override { record("started " + std::string(p)); }
    void on_finished(std::string_view p, ShowResult r) override {
        record("finished " + std::string(p) + " " + std::string(to_string(r)));
    }

protected:
    void record(const std::string& what) { log_.push_back(name_.empty() ? what : name_ + ": " + what); }

private:
    std::vector<std::string>& log_;
    std::string name_;
};

// ---------------------------------------------------------------------------
// Advertisements

TEST_F(ServicesTest, AdPlacementGoesThroughReadyStartedFinishedForEachResult) {
    struct Case {
        ShowResult result;
        const char* name;
    };
    for (const Case c : {Case{ShowResult::Failed, "failed"}, Case{ShowResult::Skipped, "skipped"},
                         Case{ShowResult::Finished, "finished"}}) {
        SCOPED_TRACE(c.name);
        Trace t;
        t.capture(true);
        // Each result gets its own trace and service in place of the fixture's, so the expected
        // lists hold one round only and nothing carries over from the previous result.
        AdService ads(t);
        std::vector<std::string> log;
        RecordingListener listener(log);
        ads.add_listener(&listener);

        ads.set_ready("rewardedVideo", true);
        EXPECT_TRUE(ads.is_ready("rewardedVideo"));
        ads.show("rewardedVideo");
        EXPECT_FALSE(ads.is_ready("rewardedVideo")) << "a shown placement stops being ready";
        // A placement counts as showing from show() until finish(), and both ends are checked
        // here.
        EXPECT_EQ(ads.showing(), std::vector<std::string>{"rewardedVideo"});
        ads.finish("rewardedVideo", c.result);
        EXPECT_TRUE(ads.showing().empty());

        EXPECT_EQ(log, (std::vector<std::string>{"ready rewardedVideo", "started rewardedVideo",
                                                 std::string("finished rewardedVideo ") + c.name}));
        EXPECT_EQ(trace_events(t), (std::vector<json>{
                                       {{"event", "ad_ready"}, {"placement", "rewardedVideo"}, {"ready", true}},
                                       {{"event", "ad_show"}, {"placement", "rewardedVideo"}},
                                       {{"event", "ad_finished"}, {"placement", "rewardedVideo"}, {"result", c.name}},
                                   }));
        // The same word is used in the callback log, in the trace and by the parser, so this
        // closes the circle from result to text and back.
        EXPECT_EQ(parse_show_result(c.name), c.result);
    }
    // An unknown word gives no value rather than one of the three results.
    EXPECT_EQ(parse_show_result("done"), std::nullopt);
}

TEST_F(ServicesTest, ListenersAreCalledInTheOrderTheyWereAdded) {
    std::vector<std::string> log;
    RecordingListener a(log, "a"), b(log, "b"), c(log, "c");
    // The order b, a, c differs from both the names and the declarations, so a service that sorted
    // its listeners would be caught.
    services.ads.add_listener(&b);
    services.ads.add_listener(&a);
    services.ads.add_listener(&c);
    services.ads.add_listener(&a);  // already there: no second call
    // A null listener has to be turned away here, or the event below would call through it.
    services.ads.add_listener(nullptr);

    services.ads.set_ready("video", true);
    EXPECT_EQ(log, (std::vector<std::string>{"b: ready video", "a: ready video", "c: ready video"}));
}

TEST_F(ServicesTest, OnReadyOnlyWhenAPlacementBecomesReady) {
    std::vector<std::string> log;
    RecordingListener listener(log);
    services.ads.add_listener(&listener);

    // Five requests lead to three callbacks: the first, the fourth and the fifth are the ones that
    // take a placement from not ready to ready. Readiness is kept per placement, so "other" does
    // not depend on "video".
    services.ads.set_ready("video", true);
    services.ads.set_ready("video", true);   // already ready
    services.ads.set_ready("video", false);  // no callback for losing readiness
    EXPECT_FALSE(services.ads.is_ready("video"));
    services.ads.set_ready("video", true);
    services.ads.set_ready("other", true);
    EXPECT_EQ(log, (std::vector<std::string>{"ready video", "ready video", "ready other"}));
    EXPECT_EQ(trace.events("ad_ready").size(), 5u) << "every request is traced";
}

TEST_F(ServicesTest, ShowingAPlacementThatIsNotReadyReportsAnError) {
    std::vector<std::string> log;
    RecordingListener listener(log);
    services.ads.add_listener(&listener);

    // Nothing has made the placement ready yet, so this reports the first error.
    services.ads.show("video");
    // Shown once, so no longer ready: a second show fails too.
    services.ads.set_ready("video", true);
    services.ads.show("video");
    services.ads.show("video");

    // The errors reach listeners in sequence with the other callbacks, which places the second one
    // after the start.
    EXPECT_EQ(log, (std::vector<std::string>{"error placement not ready: video", "ready video", "started video",
                                             "error placement not ready: video"}));
    const auto errors = trace.events("ad_error");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0]["message"], "placement not ready: video");
    EXPECT_EQ(errors[0]["placement"], "video");
    // The successful show is still running; the failed one neither ended it nor added a second
    // entry.
    EXPECT_EQ(services.ads.showing(), std::vector<std::string>{"video"});
}

TEST_F(ServicesTest, FinishingAPlacementNotBeingShownIsIgnored) {
    std::vector<std::string> log;
    RecordingListener listener(log);
    services.ads.add_listener(&listener);

    // Of the three calls to finish, the middle one has a matching show. The others are traced but
    // do not reach the listener.
    services.ads.finish("video", ShowResult::Finished);  // never shown
    services.ads.set_ready("video", true);
    services.ads.show("video");
    services.ads.finish("video", ShowResult::Skipped);
    services.ads.finish("video", ShowResult::Finished);  // already finished

    EXPECT_EQ(log, (std::vector<std::string>{"ready video", "started video", "finished video skipped"}));
    const auto finished = trace.events("ad_finished");
    ASSERT_EQ(finished.size(), 3u);
    // value() supplies false when the key is absent. A regular finish carries no "ignored" key at
    // all, as the next check shows.
    EXPECT_EQ(finished[0].value("ignored", false), true);
    EXPECT_FALSE(finished[1].contains("ignored"));
    EXPECT_EQ(finished[1]["result"], "skipped");
    EXPECT_EQ(finished[2].value("ignored", false), true);
}

// Removes itself from the service in the callback named by `when`.
class SelfRemovingListener : public RecordingListener {
public:
    // when is compared with "ready" and "finished"; another word would leave the listener
    // registered for good.
    SelfRemovingListener(AdService& ads, std::vector<std::string>& log, std::string name, std::string when)
        : RecordingListener(log, std::move(name)), ads_(ads), when_(std::move(when)) {}
    void on_ready(std::string_view p) override {
        // Recorded before the removal, so the call in which the listener leaves still appears in
        // the log.
        RecordingListener::on_ready(p);
        // The removal happens while the service is going through its listeners, so the service has
        // to cope with a list that changes under it.
        if (when_ == "ready") ads_.remove_listener(this);
    }
    void on_finished(std::string_view p, ShowResult r) override {
        RecordingListener::on_finished(p, r);
        if (when_ == "finished") ads_.remove_listener(this);
    }

private:
    AdService& ads_;
    std::string when_;
};

TEST_F(ServicesTest, ListenerRemovingItselfInsideItsCallbackIsNeverCalledAgain) {
    std::vector<std::string> log;
    SelfRemovingListener first(services.ads, log, "first", "ready");
    SelfRemovingListener second(services.ads, log, "second", "finished");
    RecordingListener last(log, "last");
    services.ads.add_listener(&first);
    services.ads.add_listener(&second);
    services.ads.add_listener(&last);

    // The first listener leaves during this event, and the two after it must still be called: a
    // removal must not make the loop skip its neighbour.
    services.ads.set_ready("video", true);
    services.ads.show("video");
    services.ads.finish("video", ShowResult::Finished);
    // Showing the placement ended its readiness, so this is a new change to ready and calls
    // whoever is left.
    services.ads.set_ready("video", true);

    EXPECT_EQ(log, (std::vector<std::string>{
                       "first: ready video", "second: ready video", "last: ready video",  // first leaves
                       "second: started video", "last: started video",                    //
                       "second: finished video finished", "last: finished video finished",  // second leaves
                       "last: ready video",
                   }));
}

TEST_F(ServicesTest, ListenerRemovedByAnEarlierOneInTheSameEventIsNotCalled) {
    std::vector<std::string> log;
    RecordingListener victim(log, "victim");
    // A listener that removes another one. It keeps references to the service and to its target,
    // both of which are declared earlier in the test and so outlive it.
    struct Remover : RecordingListener {
        Remover(AdService& ads, AdListener& target, std::vector<std::string>& log)
            : RecordingListener(log, "remover"), ads(ads), target(target) {}
        void on_ready(std::string_view p) override {
            RecordingListener::on_ready(p);
            ads.remove_listener(&target);
        }
        AdService& ads;
        AdListener& target;
    } remover(services.ads, victim, log);
    // Added first, so that its callback runs while the victim is still waiting for the same event.
    // In the opposite order the victim would have been called before its removal.
    services.ads.add_listener(&remover);
    services.ads.add_listener(&victim);

    services.ads.set_ready("video", true);
    EXPECT_EQ(log, std::vector<std::string>{"remover: ready video"});
}

TEST_F(ServicesTest, ListenerMayShowThePlacementFromOnReady) {
    // A rewarded-video button that plays as soon as the video is ready.
    std::vector<std::string> log;
    struct ShowWhenReady : RecordingListener {
        ShowWhenReady(AdService& ads, std::vector<std::string>& log) : RecordingListener(log), ads(ads) {}
        void on_ready(std::string_view p) override {
            RecordingListener::on_ready(p);
            // Calls back into the service from inside set_ready(). The placement must already
            // count as ready when listeners are told, or this show would report an error.
            ads.show(p);
        }
        AdService& ads;
    } listener(services.ads, log);
    services.ads.add_listener(&listener);

    // The default placement is "video", as the expected log shows.
    services.ads.set_ready(AdService::default_placement(), true);
    EXPECT_EQ(log, (std::vector<std::string>{"ready video", "started video"}));
    EXPECT_EQ(services.ads.showing(), std::vector<std::string>{"video"});
}

TEST_F(ServicesTest, AdInitializeMayBeRepeated) {
    services.ads.initialize("1234567", true);
    // The later call replaces both the id and the mode, and both calls are traced.
    services.ads.initialize("7654321", false);
    EXPECT_TRUE(services.ads.initialized());
    EXPECT_EQ(services.ads.game_id(), "7654321");
    EXPECT_FALSE(services.ads.test_mode());
    EXPECT_EQ(events(), (std::vector<json>{
                            {{"event", "ad_initialize"}, {"game_id", "1234567"}, {"test_mode", true}},
                            {{"event", "ad_initialize"}, {"game_id", "7654321"}, {"test_mode", false}},
                        }));
}

TEST_F(ServicesTest, SplashServiceRecordsAndTracesItsRequests) {
    services.splash_ads.show_splash();
    services.splash_ads.show_interstitial(true, "level_end");
    // The time is in milliseconds and too large for 32 bits. The two records end in different
    // digits, so a shortened or swapped value would show up in the comparison.
    services.splash_ads.record_consent("GDPR", true, 1'700'000'000'123);
    services.splash_ads.record_consent("CCPA", false, 1'700'000'000'456);

    EXPECT_EQ(services.splash_ads.splash_count(), 1);
    EXPECT_EQ(services.splash_ads.interstitials(), (std::vector<InterstitialRequest>{{true, "level_end"}}));
    EXPECT_EQ(services.splash_ads.consents(), (std::vector<ConsentRecord>{{"GDPR", true, 1'700'000'000'123},
                                                                          {"CCPA", false, 1'700'000'000'456}}));
    EXPECT_EQ(events(), (std::vector<json>{
                            json{{"event", "ad_splash"}},
                            {{"event", "ad_interstitial"}, {"automatic", true}, {"tag", "level_end"}},
                            {{"event", "ad_consent"}, {"type", "GDPR"}, {"enabled", true},
                             {"timestamp_ms", 1'700'000'000'123}},
                            {{"event", "ad_consent"}, {"type", "CCPA"}, {"enabled", false},
                             {"timestamp_ms", 1'700'000'000'456}},
                        }));
}

// ---------------------------------------------------------------------------
// Consent dialog

TEST_F(ServicesTest, ConsentDialogCallsItsCallbackOnceWhenClosed) {
    int closed = 0;
    auto dialog = services.consent.create();
    // The setters can be chained. Nothing is open or traced until show(): the first event expected
    // below is consent_show, with both addresses in it.
    dialog.set_terms_url("https://example.com/terms").set_privacy_url("https://example.com/privacy");
    dialog.show([&] { ++closed; });
    EXPECT_TRUE(services.consent.is_open());
    EXPECT_EQ(services.consent.terms_url(), "https://example.com/terms");

    services.consent.close();
    // Traced with "ignored" set, while the count stays at 1: the callback is spent after the first
    // close.
    services.consent.close();  // none open: ignored
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(services.consent.is_open());
    EXPECT_EQ(events(), (std::vector<json>{
                            {{"event", "consent_show"},
                             {"terms_url", "https://example.com/terms"},
                             {"privacy_url", "https://example.com/privacy"}},
                            json{{"event", "consent_closed"}},
                            {{"event", "consent_closed"}, {"ignored", true}},
                        }));
}

TEST_F(ServicesTest, SecondConsentShowReplacesTheOpenDialogsCallback) {
    std::vector<std::string> calls;
    // The dialog object is a temporary that is gone at the end of the statement, but its callback
    // can still run at close(), so the service has to keep what show() was given.
    services.consent.create().set_terms_url("https://a.example/t").show([&] { calls.push_back("first"); });
    services.consent.create().set_terms_url("https://b.example/t").show([&] { calls.push_back("second"); });
    EXPECT_EQ(services.consent.terms_url(), "https://b.example/t");
    // Closes the second dialog. The callback of the replaced one is dropped without being called,
    // and the further close finds nothing open.
    services.consent.close();
    services.consent.close();
    EXPECT_EQ(calls, std::vector<std::string>{"second"});
}

TEST_F(ServicesTest, ConsentCallbackMayOpenTheNextDialog) {
    int second_closed = 0;
    // The outer callback opens a dialog from inside close(). The service must therefore be
    // finished with the old dialog before it calls back, or it would wipe out the new one on its
    // way out.
    services.consent.create().show([&] { services.consent.create().show([&] { ++second_closed; }); });
    services.consent.close();
    EXPECT_TRUE(services.consent.is_open()) << "the dialog opened by the callback stays open";
    services.consent.close();
    EXPECT_EQ(second_closed, 1);
    EXPECT_FALSE(services.consent.is_open());
}

// ---------------------------------------------------------------------------
// Web pages

TEST(WebAddress, AcceptsOnlyAbsoluteHttpAndHttpsWithAHost) {
    struct Case {
        // A std::string, because one address contains a zero byte that a C string would end at.
        std::string url;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"http://example.com", true},
        {"https://example.com", true},
        {"https://example.com/terms?lang=en&v=2#top", true},
        {"https://user@example.com:8443/privacy", true},
        {"http://127.0.0.1:8080", true},
        {"http://[::1]/", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"ftp://example.com/file", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"https://", false},
        {"http://", false},
        {"https:///path", false},
        {"https://:443/", false},
        {"https://user@/", false},
        {"https://?q=1", false},
        {"https://[]/", false},
        {"https://example.com:http/", false},
        {"http:// x", false},
        {"http://exa mple.com", false},
        {"example.com/terms", false},
        {"/terms", false},
        {"//example.com", false},
        {"https:example.com", false},
        {" https://example.com", false},
        {"https://example.com ", false},
        {"https://example.com\n", false},
        {"https://exa\nmple.com", false},
        {"https://example.com/\t", false},
        {std::string("https://example.com/\0x", 22), false},
        {"https://example.com/\x7f", false},
        {"https://ex\xc3\xa4mple.com/", false},
        {"; rm -rf /", false},
        {"https://example.com/;rm -rf /", false},
    };
    for (const auto& c : cases) {
        // The last argument of dump() escapes characters outside ASCII, so a failure message stays
        // readable for addresses with control characters or other bytes.
        EXPECT_EQ(is_web_address(c.url), c.accepted) << json(c.url).dump(-1, ' ', true);
    }
}

TEST_F(ServicesTest, OpenTracesEveryRequestAndLaunchesNothingHeadless) {
    // Launching is off unless a test turns it on, so the accepted address below starts no program.
    EXPECT_FALSE(services.web.launch_desktop_opener());
    // The result tells whether the address was accepted, not whether a program was started.
    EXPECT_TRUE(services.web.open("https://example.com/privacy"));
    EXPECT_FALSE(services.web.open("javascript:alert(1)"));

    EXPECT_EQ(services.web.running(), 0u);
    // Holds accepted addresses only; the refused one can be seen in the trace alone.
    EXPECT_EQ(services.web.opened(), std::vector<std::string>{"https://example.com/privacy"});
    EXPECT_EQ(events(), (std::vector<json>{
                            {{"event", "open_url"}, {"url", "https://example.com/privacy"}, {"accepted", true}},
                            {{"event", "open_url"}, {"url", "javascript:alert(1)"}, {"accepted", false}},
                        }));
}

// A stand-in for the desktop opener that writes its argument count and first
// argument to a file, so the test sees exactly what the program received.
class LaunchTest : public ServicesTest {
protected:
    LaunchTest() {
        // The process id and the test name keep tests apart that run at the same time and share
        // the temporary directory.
        dir = std::filesystem::temp_directory_path() /
              ("gs_services_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        opener = dir / "fake-opener";
        out = dir / "args.txt";
        // The script writes to a temporary name and renames it when done, so args.txt is either
        // absent or complete. $# is the number of arguments and $1 the first one. The stream is
        // closed at the end of the statement, before the script is made executable and started.
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << out.string() << ".tmp'\nmv '"
                              << out.string() << ".tmp' '" << out.string() << "'\n";
        ::chmod(opener.c_str(), 0755);
        // The switch is off by default; without this line no child process would be started.
        services.web.set_launch_desktop_opener(true);
    }
    ~LaunchTest() override { std::filesystem::remove_all(dir); }

    // Reaps until the opener has ended (bounded; a hung child fails the test).
    bool wait_for_children() {
        // 500 rounds with a pause of 10 ms give the opener about 5 seconds. reap() returning 0
        // means that no child is left.
        for (int i = 0; i < 500; ++i) {
            if (services.web.reap() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::filesystem::path dir, opener, out;
};

TEST_F(LaunchTest, OpenerGetsTheAddressAsOneUninterpretedArgumentAndIsReaped) {
    services.web.set_opener_program(opener.string());
    // Shell syntax in an accepted address must reach the program unchanged.
    const std::string url = "https://example.com/a?x=1&y=$(touch${IFS}pwned)|;`id`'\"";
    // The address is plain printable ASCII after a valid host, so it is accepted although a shell
    // would give many of its characters a meaning.
    ASSERT_TRUE(services.web.open(url));
    // Refused, so it starts no second opener that could overwrite the file read below.
    EXPECT_FALSE(services.web.open("; rm -rf /"));
    // The script writes its file while the test goes on, so reading has to wait until it has
    // ended.
    ASSERT_TRUE(wait_for_children()) << "opener still running";

    std::ifstream in(out);
    std::stringstream received;
    received << in.rdbuf();
    // The 1 is the argument count: the whole address arrived as one argument, with nothing split
    // off or replaced.
    EXPECT_EQ(received.str(), "1\n" + url + "\n");
    // Had a shell evaluated the address, touch would have created this file in the current
    // directory.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_TRUE(trace.events("open_url_failed").empty());
}

TEST_F(LaunchTest, OpenerThatCannotStartIsTraced) {
    // The folder is the test's own, so the missing program is sure to be missing.
    services.web.set_opener_program((dir / "no-such-opener").string());
    EXPECT_TRUE(services.web.open("https://example.com/"));
    // No reaping was needed: the failed start is already settled when open() returns, and no child
    // is left behind.
    EXPECT_EQ(services.web.running(), 0u);
    const auto failed = trace.events("open_url_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["url"], "https://example.com/");
    // The wording comes from elsewhere and may differ between systems, so the test asks just for
    // some text.
    EXPECT_FALSE(failed[0]["error"].get<std::string>().empty());
}

// ---------------------------------------------------------------------------
// Quitting and the clock

TEST_F(ServicesTest, QuitSetsTheFlagAndIsTraced) {
    EXPECT_FALSE(services.app.quit_requested());
    // Quitting is a request: it sets a flag and returns, and the process runs on to read it.
    services.app.quit();
    EXPECT_TRUE(services.app.quit_requested());
    EXPECT_EQ(events(), (std::vector<json>{json{{"event", "quit"}}}));
}

TEST(UtcClock, RealModeCountsMillisecondsSinceTheUnixEpoch) {
    UtcClock clock;
    EXPECT_FALSE(clock.fixed());
    // Bounded by the fine real-time clock: std::time reads the coarse clock, which
    // lags it by up to a tick, so just after a second begins it still names the old one.
    using namespace std::chrono;
    const auto wall_ms = [] { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); };
    // Readings before and after enclose the clock's own, so the check needs no tolerance for a
    // slow machine.
    const std::int64_t before = wall_ms();
    const std::int64_t now = clock.now_ms();
    const std::int64_t after = wall_ms();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    // Milliseconds since 1970, as the C library counts seconds (within its tick).
    EXPECT_LE(std::llabs(now / 1000 - static_cast<std::int64_t>(std::time(nullptr))), 1);
    clock.advance(10.0);  // ignored outside fixed mode
    // Had the 10 seconds been added, the difference would be at least 10000 ms; the limit of 5000
    // leaves room for the real time that passes.
    EXPECT_LT(clock.now_ms() - now, 5000);
}

TEST(UtcClock, FixedModeAdvancesByWholeMillisecondsTruncated) {
    UtcClock clock;
    clock.set_fixed(1'700'000'000'000);
    EXPECT_TRUE(clock.fixed());
    EXPECT_EQ(clock.now_ms(), 1'700'000'000'000);

    clock.advance(1.5);
    EXPECT_EQ(clock.now_ms(), 1'700'000'001'500);
    clock.advance(0.0009);  // 0.9 ms: not a whole millisecond yet
    EXPECT_EQ(clock.now_ms(), 1'700'000'001'500);
    // The 0.9 ms from the step before is carried over: 0.9 and 0.2 make 1.1, so the clock moves by
    // one whole millisecond and the rest stays pending.
    clock.advance(0.0002);
    EXPECT_EQ(clock.now_ms(), 1'700'000'001'501);

    // Sixty frames of 1/60 s are exactly one second, not 999 ms.
    clock.set_fixed(0);
    // One frame is 16.67 ms. Dropping the fraction in each step would give 60 times 16, which is
    // 960, so the remainder has to be carried and rounding in the sum has to be allowed for.
    for (int i = 0; i < 60; ++i) clock.advance(1.0 / 60.0);
    EXPECT_EQ(clock.now_ms(), 1000);

    // A negative step and one that is not a number are both ignored, so advance() does not turn
    // the clock back or spoil the carried remainder.
    clock.advance(-5.0);
    clock.advance(std::nan(""));
    EXPECT_EQ(clock.now_ms(), 1000);
}

// ---------------------------------------------------------------------------
// All services on one trace

TEST_F(ServicesTest, EveryRequestIsOneTraceLineInOrder) {
    // Sets the frame and time stamped on the lines that follow; the last check reads them back.
    trace.set_clock(42, 0.7);
    services.ads.initialize("gid", false);
    services.ads.set_ready("video", true);
    services.ads.show("video");
    services.ads.finish("video", ShowResult::Finished);
    services.splash_ads.show_splash();
    services.splash_ads.show_interstitial(false, "pause");
    services.splash_ads.record_consent("GDPR", true, 5);
    // A dialog without a callback is allowed, and closing it is traced like another.
    services.consent.create().show(nullptr);
    services.consent.close();
    services.web.open("https://example.com");
    services.app.quit();

    std::vector<std::string> names;
    // Eleven requests give eleven names, so a service that wrote two lines for one request, or
    // none, would break the comparison.
    for (const auto& e : events()) names.push_back(e["event"]);
    EXPECT_EQ(names, (std::vector<std::string>{"ad_initialize", "ad_ready", "ad_show", "ad_finished", "ad_splash",
                                               "ad_interstitial", "ad_consent", "consent_show", "consent_closed",
                                               "open_url", "quit"}));
    // Compared as raw text, because parsing would lose the order of the keys: frame, time and
    // event come first, then the fields of the event. The time is written as 0.7, without extra
    // digits.
    EXPECT_EQ(trace.lines().front(),
              R"({"frame":42,"time":0.7,"event":"ad_initialize","game_id":"gid","test_mode":false})");
}

}  // namespace
}  // namespace gs
