/*
 * Defines the operations of the slide buttons and registers them together with the level-complete
 * screens, whose behaviour comes from a template in the header. A describe function gives the
 * builder the fields and operations of its class. The operations then either request a scene or
 * switch entities on and off; none of them touches a level track.
 */
#include "flow/level_complete.h"

namespace gs {

GS_REGISTER_COMPONENT(LevelEndNextMM)
GS_REGISTER_COMPONENT(LevelEndNextMM1)
GS_REGISTER_COMPONENT(LevelEndNextMM2)

void SlideButtonBase::ButtonNextLevel() {
    load_scene(nextLevel.name);
    loadingImage.set_active(true);
}

void SlideButtonBase::ButtonMenu() { load_scene(kMainMenuScene); }

GS_REGISTER_COMPONENT(SlideButton)

void SlideButtonReward::describe(TypeBuilder<SlideButtonReward>& t) {
    // This describe hides the base's, so the shared fields and operations, such as nextLevel and
    // ButtonMenu, reach the builder only through this call.
    SlideButtonBase::describe(t);
    t.op("ShowRewardAds", &SlideButtonReward::ShowRewardAds);
}

void SlideButtonReward::ShowRewardAds() { log("ShowRewardAds"); }

GS_REGISTER_COMPONENT(SlideButtonReward)

void NextSlideButton::describe(TypeBuilder<NextSlideButton>& t) {
    t.field("slideImage", &NextSlideButton::slideImage);
    t.uses("slideImage", "the current slide is hidden").when_called("ButtonNextSlide");
    t.field("slide2Image", &NextSlideButton::slide2Image);
    t.uses("slide2Image", "the following slide is shown").when_called("ButtonNextSlide");
    t.field("nextSlideLevel", &NextSlideButton::nextSlideLevel);
    t.uses("nextSlideLevel", "the following slide's button is shown").when_called("ButtonNextSlide");
    t.field("oldSlideLevel", &NextSlideButton::oldSlideLevel);
    t.uses("oldSlideLevel", "the current slide's button is hidden").when_called("ButtonNextSlide");
    t.op("ButtonNextSlide", &NextSlideButton::ButtonNextSlide);
}

// Sets fixed states instead of toggling, so a second call changes nothing more.
void NextSlideButton::ButtonNextSlide() {
    slideImage.set_active(false);
    slide2Image.set_active(true);
    nextSlideLevel.set_active(true);
    oldSlideLevel.set_active(false);
}

GS_REGISTER_COMPONENT(NextSlideButton)

void BackButton::describe(TypeBuilder<BackButton>& t) {
    t.field("nextLevel", &BackButton::nextLevel);
    t.uses("nextLevel", "BackButtonMenu loads it").when_called("BackButtonMenu");
    t.op("BackButtonMenu", &BackButton::BackButtonMenu);
}

void BackButton::BackButtonMenu() { load_scene(nextLevel.name); }

GS_REGISTER_COMPONENT(BackButton)

}  // namespace gs
