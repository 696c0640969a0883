#pragma once

namespace tunelo {

// The information pages by the number under which the last one shown is remembered
// ("SelectedNowPlayingPage"). 3 names no page and is never stored.
enum class PWInfoPage : int {
    Artist = 0,
    Album = 1,
    Track = 2,
    None = 3,
    Images = 4,
    Videos = 5,
    Blogs = 6,
    News = 7,
    Reviews = 8,
};

} // namespace tunelo
