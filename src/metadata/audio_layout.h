#pragma once
// Where a file's audio lies, by container: the bytes a tag save must leave exactly as they
// were, and the layouts a save cannot keep whole (which it refuses).
#include <string>

#include "metadata/digest.h"
#include "metadata/taglib_formats.h"

namespace md {

inline constexpr const char* kSeveralId3Tags =
    "The file holds more than one ID3v2 tag; the file was left unchanged";
// A new tag would go to the start, and the reader would no longer see the old one.
inline constexpr const char* kId3NotAtStart =
    "The file's ID3v2 tag is not at its start; the file was left unchanged";
inline constexpr const char* kBadChunkSizes =
    "The file's chunk sizes do not add up; the file was left unchanged";
inline constexpr const char* kAudioNotFound =
    "The file's audio data could not be located; the file was left unchanged";

// The digest of the bytes that carry the audio of the open file `fd`:
//   MP3 and AAC streams: everything after the leading ID3v2 tag (trailing tags included),
//     in which no other ID3v2 tag may stand;
//   FLAC: the stream information block and everything after the metadata blocks;
//   WAVE: the "fmt " and "data" chunks' contents;
//   MP4: the contents of the "mdat" boxes;
//   Ogg Vorbis: every packet but the comment header.
// Throws FileError with one of the texts above when the layout cannot be kept whole.
Digest audio_payload_digest(int fd, Container kind);

}  // namespace md
