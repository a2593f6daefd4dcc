// Removing a folder with everything in it, without ever walking through a link.
#pragma once

namespace lumra::core {

// Empties the folder open at dir_fd, which it takes over and closes. Every step is relative
// to an open folder and opens with O_NOFOLLOW, so a link, even one swapped in meanwhile, is
// removed as a link and never followed; an entry that vanished meanwhile is no failure.
// 0 or the first errno; the walk stops there.
int empty_folder(int dir_fd);

// Empties the folder `name` inside parent_fd, as empty_folder does, and removes it.
// 0 or the first errno: a link or file at the name itself is no folder (ENOTDIR) and stays.
int remove_folder_at(int parent_fd, const char* name);

}  // namespace lumra::core
