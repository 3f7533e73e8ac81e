#pragma once
// Privacy consent: the terms-of-service and privacy-policy dialog, and the
// button that opens the privacy-policy page.
//
// PolicyMenu, before its first frame, reads the integer under "policy"
// (fallback 0). Unless it is 1 it opens the consent dialog with game.json's
// two addresses ("consent": {"terms_url", "privacy_url"}). When the player
// closes the dialog, the consent is recorded with the second advertisement
// service (type "pas", enabled, the time in whole milliseconds since
// 1970-01-01 UTC), the log line "Privacy Accepted" is written and only then
// "policy" = 1 is stored: quitting with the dialog open leaves it unset, and
// the dialog comes back at the next visit. Clearing the settings store brings
// it back too.
//
// The time stamp comes from the program run's clock: the real UTC time when
// playing, a fixed clock that advances with real frame time in headless runs
// (so traces stay byte-identical).
//
// The dialog belongs to the platform, not to the scene: it stays open over a
// scene load, and closing it later still records the consent and stores the
// flag, although the PolicyMenu that opened it is gone.
//
// PrivacyPolicy.OpenLink opens the privacy-policy page through the web-page
// service, which accepts only http and https addresses and never runs a shell.
//
// Set-up: both addresses in game.json (checked when the game folder loads:
// http or https only). A missing one is one warning, naming the behaviour
// and its entity; the dialog still opens.

#include "platform/core/behaviour.h"
#include "platform/core/registry.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace gs {

class Engine;

class PolicyMenu final : public Behaviour {
public:
    static void describe(TypeBuilder<PolicyMenu>& t);

    // Before the first frame: the dialog, unless "policy" holds 1.
    void Start() override;

private:
    // The dialog was closed: consent record, log line, then the flag.
    static void onMenuClosed(Engine& engine, const std::string& policyKey);

    std::string policyKey = "policy";  // settings key of the consent flag (an integer, 1: closed once)
};

class PrivacyPolicy final : public Behaviour {
public:
    static void describe(TypeBuilder<PrivacyPolicy>& t);

    // Opens game.json's privacy-policy address in the browser.
    void OpenLink();
};

inline constexpr std::string_view kConsentType = "pas";
inline constexpr std::string_view kPrivacyAcceptedLogLine = "Privacy Accepted";

}  // namespace gs
