// The texture lump, copied from the world's WAD2 archive.
#pragma once

#include <cstdint>

// Size of the archive header (magic, entry count, directory offset) and of
// one directory entry (data offset, data size, 8 unread bytes, name[16]).
inline constexpr int WAD_HEADER_SIZE = 12;
inline constexpr int WAD_ENTRY_SIZE = 32;

// Builds bsp.texdata from the texture name table and sets its size. The
// archives are the world's "_wad" (else "wad") value; with neither, a warning
// and an empty lump. A value holding ';' is a list of archives; a single
// value and each entry of a list are found as FindWadArchives
// (compiler/wadsearch.h) says; a texture comes from the first archive of the
// list that holds it.
void BuildTextureLump();
// Opens the archive and loads its directory (names upper-cased). Fatal when
// it is no WAD2 archive, has a negative entry count or directory offset, or
// its directory does not lie within the file.
void TEX_InitFromWad(const char *path);
// TEX_InitFromWad without the reset: appends one more archive, searched after
// those already loaded.
void TEX_AddWad(const char *path);
// Appends the animation frames of the used textures to the name table.
void AddTextureFrames();
// Copies the named entry to dest (at most capacity bytes) from the first
// archive that holds it; its byte count, or 0 when no archive does. An empty
// entry, or one whose head does not describe images inside it (MipTexFault),
// is warned of, naming the archive, and counts as not found there. An entry
// larger than capacity is fatal "Textures exceeded MAX_MAP_MIPTEX"; one with
// a negative offset or size, or that runs past the archive's end, is fatal
// too.
int ReadWadTexture(const char *name, uint8_t *dest, int capacity);
