/*
 * Shows the consent dialog until the stored flag is exactly 1, and leaves the recording to a
 * callback that may run after the scene has gone. Start checks the flag, fills the dialog from the
 * game definition and hands over the engine and a copied key. A separate button operation opens
 * the policy page, and both behaviours share one helper that warns about a missing address.
 */
#include "frontend/privacy_consent.h"

#include "platform/engine/engine.h"
#include "platform/core/world.h"
#include "platform/core/entity.h"
#include "platform/scene/game.h"
#include "platform/services/services.h"
#include "platform/services/settings_store.h"

namespace gs {

namespace {

// One warning per scene and behaviour: a button pressed again says nothing new.
void warn_missing_address(const Behaviour& b, std::string_view key) {
    b.world().warn_once(std::string(b.type_name()) + " on '" + b.entity().label() +
                        "': game.json sets no \"consent\": {\"" + std::string(key) + "\": ...}");
}

}  // namespace

// --- PolicyMenu ---------------------------------------------------------------------

void PolicyMenu::describe(TypeBuilder<PolicyMenu>& t) {
    t.build_setting("consent.terms_url", "the consent dialog links to no terms of service");
    t.build_setting("consent.privacy_url", "the consent dialog links to no privacy policy");
}

void PolicyMenu::Start() {
    // An absent flag reads as 0; a stored 2 opens the dialog just as 0 does.
    if (settings().get_int(policyKey, 0) == 1) return;
    const GameDef& game = engine().game();
    if (game.terms_url.empty()) warn_missing_address(*this, "terms_url");
    if (game.privacy_url.empty()) warn_missing_address(*this, "privacy_url");
    ConsentDialog dialog = engine().services().consent.create();
    dialog.set_terms_url(game.terms_url);
    dialog.set_privacy_url(game.privacy_url);
    // The callback needs the program run only, not this behaviour: the dialog
    // may be closed after this scene has gone.
    dialog.show([&engine = engine(), key = policyKey] { onMenuClosed(engine, key); });
}

// Static, because no PolicyMenu may exist by then. The flag goes last, so an exception from the
// record or the log leaves it unset.
void PolicyMenu::onMenuClosed(Engine& engine, const std::string& policyKey) {
    const std::int64_t timestamp = engine.services().clock.now_ms();
    engine.services().splash_ads.record_consent(kConsentType, true, timestamp);
    engine.log(kPrivacyAcceptedLogLine);
    engine.settings().set_int(policyKey, 1);
}

GS_REGISTER_COMPONENT(PolicyMenu)

// --- PrivacyPolicy ------------------------------------------------------------------

void PrivacyPolicy::describe(TypeBuilder<PrivacyPolicy>& t) {
    t.op("OpenLink", &PrivacyPolicy::OpenLink);
    t.build_setting("consent.privacy_url", "the button opens no page").when_called("OpenLink");
    t.called("OpenLink", "no button opens the privacy policy");
}

void PrivacyPolicy::OpenLink() {
    const std::string& url = engine().game().privacy_url;
    // An empty address ends here with the warning and never reaches the web service.
    if (url.empty()) {
        warn_missing_address(*this, "privacy_url");
        return;
    }
    engine().services().web.open(url);
}

GS_REGISTER_COMPONENT(PrivacyPolicy)

}  // namespace gs
