#pragma once
// Level tracks: three progress counters, each the highest level number
// unlocked on that track, stored as an integer under the track's key.
//
// There is no single progress object: every class that unlocks or shows
// levels keeps its own class-wide copy of its track, loads it from the store
// when one of its instances is created, and writes it back when it raises it.
// Copies of one track in different classes agree only through the store.

#include "platform/core/class_wide.h"
#include "platform/services/settings_store.h"

namespace gs {

struct LevelTrack {
    const char* key;    // settings-store key
    int fresh_install;  // the copy's initial value; nothing is stored before the first raise
};

inline constexpr LevelTrack kTrackLevel{"Level", 1};
inline constexpr LevelTrack kTrackLevelNew{"LevelNew", 16};
inline constexpr LevelTrack kTrackLevelNew2{"LevelNew2", 21};

// Load, in the creation hook of every instance: if the store holds the key,
// the copy becomes the stored integer (the copy's value is the fallback);
// otherwise the copy keeps its value. Stored values are not validated.
inline void load_track(SettingsStore& store, const LevelTrack& track, ClassWide<int>& copy) {
    if (store.has_key(track.key)) copy = store.get_int(track.key, copy.get());
}

// Raise with level n: if n is not lower than the copy, the copy becomes n and
// is stored under the key (an equal n writes the same value again); a lower n
// changes and writes nothing.
inline void raise_track(SettingsStore& store, const LevelTrack& track, ClassWide<int>& copy, int n) {
    if (n >= copy.get()) {
        copy = n;
        store.set_int(track.key, copy.get());
    }
}

// Scene names fixed by the game.
inline constexpr const char* kMainMenuScene = "level0";
inline constexpr const char* kSecondMenuScene = "MenuLevel";

}  // namespace gs
