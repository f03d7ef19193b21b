/*
 * Builds TagLib frames and pictures from plain strings and byte vectors and writes them into audio
 * files that already exist. The frame and picture builders return raw pointers made with new; the
 * tag or file they are added to takes ownership, so each result must be added once and not deleted
 * by the caller. The writers open, edit and save within one call, so the file is closed again by
 * the time a test reads it.
 */
#pragma once
// TagLib helpers that give fixture files exactly the frames a case needs.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

namespace md::testing::tags {

namespace fs = std::filesystem;
using namespace TagLib;

// Without the explicit encoding TagLib would take the bytes as Latin-1 and garble anything outside
// ASCII.
inline String u8(const std::string& s) { return String(s, String::UTF8); }
inline ByteVector bytes(const std::vector<std::uint8_t>& b) {
  return ByteVector(reinterpret_cast<const char*>(b.data()), static_cast<unsigned>(b.size()));
}

inline ID3v2::Frame* text(const char* id, const std::string& value) {
  auto* f = new ID3v2::TextIdentificationFrame(id, String::UTF8);
  f->setText(u8(value));
  return f;
}
inline ID3v2::Frame* comment(const std::string& desc, const std::string& value) {
  auto* f = new ID3v2::CommentsFrame(String::UTF8);
  f->setLanguage("eng");
  f->setDescription(u8(desc));
  f->setText(u8(value));
  return f;
}
inline ID3v2::Frame* uslt(const std::string& value, const std::string& desc = "") {
  auto* f = new ID3v2::UnsynchronizedLyricsFrame(String::UTF8);
  f->setLanguage("eng");
  f->setDescription(u8(desc));
  f->setText(u8(value));
  return f;
}
// Passes the MIME text on unchecked, so a case can write an empty or non-canonical one.
inline ID3v2::Frame* apic(const std::string& mime, ID3v2::AttachedPictureFrame::Type type,
                          const std::vector<std::uint8_t>& data, const std::string& desc = "") {
  auto* f = new ID3v2::AttachedPictureFrame();
  f->setTextEncoding(String::UTF8);
  f->setMimeType(u8(mime));
  f->setType(type);
  f->setDescription(u8(desc));
  f->setPicture(bytes(data));
  return f;
}

// Adds the frames to the file's ID3v2 tag (made when missing) and saves it in `version`.
inline void id3(const fs::path& p, const std::vector<ID3v2::Frame*>& frames, int version = 4) {
  MPEG::File f(p.c_str());
  auto* tag = f.ID3v2Tag(true);
  for (auto* fr : frames) tag->addFrame(fr);
  // StripNone leaves the other tags in place, and DoNotDuplicate stops TagLib from copying fields
  // between ID3v1 and ID3v2. Any version other than 3 is written as v2.4.
  f.save(MPEG::File::ID3v2, File::StripNone, version == 3 ? ID3v2::v3 : ID3v2::v4, File::DoNotDuplicate);
}

// Saves the ID3v1 tag alone, so an ID3v2 tag written earlier by id3() stays as it was.
inline void id3v1(const fs::path& p, const std::string& title, const std::string& artist) {
  MPEG::File f(p.c_str());
  auto* t = f.ID3v1Tag(true);
  t->setTitle(title);
  t->setArtist(artist);
  f.save(MPEG::File::ID3v1, File::StripNone, ID3v2::v4, File::DoNotDuplicate);
}

// Saves after fn returns, so fn only has to edit.
inline void flac(const fs::path& p, const std::function<void(FLAC::File&)>& fn) {
  FLAC::File f(p.c_str());
  fn(f);
  f.save();
}

inline FLAC::Picture* flac_picture(const std::string& mime, FLAC::Picture::Type type,
                                   const std::vector<std::uint8_t>& data) {
  auto* pic = new FLAC::Picture();
  pic->setMimeType(u8(mime));
  pic->setType(type);
  pic->setData(bytes(data));
  return pic;
}

}  // namespace md::testing::tags
