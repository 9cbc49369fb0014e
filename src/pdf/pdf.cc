#include "pdf/pdf.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "base64.h"
#include "mcp/text.h"
#include "utf8.h"

namespace mcp::library_files {

namespace {

constexpr const char* kEncryptedTail =
    " is encrypted with a password, so it cannot be read here. The human can open it from the Library.";
constexpr const char* kScanFollows = "[A scanned page. Its image follows.]";
constexpr const char* kScanCapped = "[A scanned page. Its image is past this call's cap.]";
constexpr const char* kNothingOnPage = "[No text on this page, and no image that can be shown.]";

// Collects a decoded stream and gives up past a bound: qpdf's own buffer has none, and a few
// bytes of deflated zeros can stand for gigabytes.
class Bounded : public Pipeline {
 public:
  struct Full {};
  Bounded(std::string& out, std::size_t bound) : Pipeline("bounded", nullptr), out_(out), bound_(bound) {}
  void write(unsigned char const* data, size_t len) override {
    if (len > bound_ - out_.size()) throw Full{};
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}

 private:
  std::string& out_;
  std::size_t bound_;
};

// A message as the sentence it ends: without a final period, which the sentence adds.
std::string clause(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
  return text;
}

std::string message_of(const std::exception& e) {
  if (auto qe = dynamic_cast<const QPDFExc*>(&e)) return clause(qe->getMessageDetail());
  return clause(e.what());
}

// A whole decimal number with an optional leading "+", fitting 32 bits; none for anything else.
std::optional<std::uint32_t> page_number(std::string_view part) {
  part = trim(part);
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || part.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

struct Range {
  std::uint32_t first;
  std::uint32_t last;
};

Result<Range> selected(const std::optional<std::string>& pages, std::uint32_t count) {
  if (!pages) return Range{1, std::min(count, MAX_PAGES)};
  const std::string& spec = *pages;
  std::optional<std::uint32_t> first, last;
  if (auto dash = spec.find('-'); dash != std::string::npos) {
    first = page_number(std::string_view(spec).substr(0, dash));
    last = page_number(std::string_view(spec).substr(dash + 1));
  } else {
    first = last = page_number(spec);
  }
  if (!first || !last || *first == 0 || *first > *last)
    return Err("pages takes one page or a range, such as \"3\" or \"1-5\". \"" + spec + "\" is neither.");
  if (*last > count)
    return Err("This PDF has " + std::to_string(count) + " pages, so \"" + spec + "\" is past its end.");
  std::uint64_t asked = std::uint64_t(*last) - *first + 1;
  if (asked > MAX_PAGES)
    return Err("One call reads at most 20 pages, and \"" + spec + "\" is " + std::to_string(asked) + ". Ask for " +
               std::to_string(*first) + "-" + std::to_string(std::uint64_t(*first) + MAX_PAGES - 1) + " first.");
  return Range{*first, *last};
}

// Characters that are not white space.
std::size_t solid_chars(std::string_view text) {
  std::size_t n = 0;
  for (char c : collapse(text))
    if (c != ' ' && (static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  return n;
}

std::string_view without_trailing_space(std::string_view text) {
  std::string_view kept = trim(text);
  if (kept.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(kept.data() + kept.size() - text.data()));
}

// The first `n` characters of well-formed UTF-8.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
      if (seen == n) break;
      ++seen;
    }
  }
  return text.substr(0, i);
}

// Poppler's text of one page, cut at the bound on a character boundary.
Result<std::string> page_text(poppler::document* doc, std::uint32_t page) {
  if (!doc) return Err("the text layer could not be opened");
  std::unique_ptr<poppler::page> p(doc->create_page(static_cast<int>(page - 1)));
  if (!p) return Err("there is no such page in its text layer");
  poppler::byte_array bytes = p->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
  std::string text(bytes.begin(), bytes.end());
  if (text.size() > DECODE_BOUND) {
    std::size_t cut = DECODE_BOUND;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    text.resize(cut);
  }
  return utf8::valid(text) ? text : utf8::lossy(text);
}

void quiet(const std::string&, void*) {}

std::optional<std::uint32_t> dimension(QPDFObjectHandle dict, const char* key) {
  QPDFObjectHandle v = dict.getKey(key);
  if (!v.isInteger()) return std::nullopt;
  long long n = v.getIntValue();
  if (n < 0 || n > static_cast<long long>(UINT32_MAX)) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

struct Image {
  std::string bytes;
  const char* type;
};

std::optional<Image> converted(QPDFObjectHandle stream, std::uint32_t width, std::uint32_t height) {
  QPDFObjectHandle dict = stream.getDict();
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
  bool named = filter.isName();
  if (named && filter.getName() == "/DCTDecode") {
    auto raw = stream.getRawStreamData();
    return Image{std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()), "image/jpeg"};
  }
  // Several filters, or one other than Flate, are not converted; a filter that cannot be read is tried.
  if (filter.isArray() || (named && filter.getName() != "/FlateDecode")) return std::nullopt;
  if (width < 1 || height < 1) return std::nullopt;
  QPDFObjectHandle bits = dict.getKey("/BitsPerComponent");
  if (!bits.isInteger() || bits.getIntValue() != 8) return std::nullopt;
  QPDFObjectHandle space = dict.getKey("/ColorSpace");
  if (!space.isName()) return std::nullopt;
  int channels = space.getName() == "/DeviceRGB" ? 3 : space.getName() == "/DeviceGray" ? 1 : 0;
  if (channels == 0) return std::nullopt;
  // Known before decoding: a stream that could only fill or overflow the bound is never inflated.
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(std::uint64_t(width), std::uint64_t(height), &size) ||
      __builtin_mul_overflow(size, std::uint64_t(channels), &size) || size > DECODE_BOUND)
    return std::nullopt;
  std::string pixels;
  pixels.reserve(static_cast<std::size_t>(size));
  try {
    // Anything past the expected length is a mismatch already, so decoding stops there.
    Bounded sink(pixels, static_cast<std::size_t>(size) + 1);
    bool attempted = false;
    if (!stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_generalized, true, false)) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  if (pixels.size() != size) return std::nullopt;
  return Image{png(width, height, channels, pixels), "image/png"};
}

}  // namespace

namespace page_images {

/// The dictionary an object leads to through references, or none.
std::optional<QPDFObjectHandle> resolve(QPDFObjectHandle object) {
  if (object.isDictionary()) return object;
  return std::nullopt;
}

/// The largest image on the page that converts, or none.
std::optional<Image> of(QPDFObjectHandle page) {
  std::optional<QPDFObjectHandle> at = resolve(page), resources;
  for (int climbed = 0; at && climbed < RESOURCE_DEPTH; ++climbed) {
    if (at->hasKey("/Resources")) {
      resources = resolve(at->getKey("/Resources"));
      break;
    }
    if (!at->hasKey("/Parent")) break;
    at = resolve(at->getKey("/Parent"));
  }
  if (!resources) return std::nullopt;
  auto xobjects = resolve(resources->getKey("/XObject"));
  if (!xobjects) return std::nullopt;
  struct Candidate {
    QPDFObjectHandle stream;
    std::uint32_t width, height;
  };
  std::vector<Candidate> candidates;
  for (const auto& [key, value] : xobjects->getDictAsMap()) {
    QPDFObjectHandle v = value;
    if (!v.isStream()) continue;
    QPDFObjectHandle dict = v.getDict();
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    if (!subtype.isName() || subtype.getName() != "/Image") continue;
    auto w = dimension(dict, "/Width"), h = dimension(dict, "/Height");
    if (w && h) candidates.push_back({v, *w, *h});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return std::uint64_t(a.width) * a.height > std::uint64_t(b.width) * b.height;
  });
  for (auto& c : candidates) {
    try {
      if (auto image = converted(c.stream, c.width, c.height)) return image;
    } catch (...) {
      // A broken stream is passed over like one that does not convert.
    }
  }
  return std::nullopt;
}

}  // namespace page_images

std::string png(std::uint32_t width, std::uint32_t height, int channels, std::string_view pixels) {
  // Rows go to the compressor one at a time, each after its filter byte; nothing the size of the
  // image is copied or zeroed first (fresh pages cost more than the copying itself).
  std::size_t row = std::size_t(width) * static_cast<std::size_t>(channels);
  z_stream z{};
  deflateInit(&z, 1);
  uLong bound = deflateBound(&z, static_cast<uLong>((row + 1) * height));
  std::unique_ptr<Bytef[]> packed(new Bytef[bound]);
  z.next_out = packed.get();
  z.avail_out = static_cast<uInt>(bound);
  Bytef filter = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    z.next_in = &filter;
    z.avail_in = 1;
    deflate(&z, Z_NO_FLUSH);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pixels.data() + std::size_t(y) * row));
    z.avail_in = static_cast<uInt>(row);
    deflate(&z, Z_NO_FLUSH);
  }
  deflate(&z, Z_FINISH);
  std::string_view data(reinterpret_cast<const char*>(packed.get()), z.total_out);

  std::string out;
  out.reserve(8 + 25 + 12 + data.size() + 12);
  out.append("\x89PNG\r\n\x1a\n", 8);
  auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  };
  auto chunk = [&](const char* type, std::string_view body) {
    be32(static_cast<std::uint32_t>(body.size()));
    std::size_t start = out.size();
    out.append(type, 4);
    out.append(body);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
    be32(static_cast<std::uint32_t>(crc));
  };
  std::string header;
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((v >> shift) & 0xff);
  header += static_cast<char>(8);
  header += static_cast<char>(channels == 3 ? 2 : 0);
  header.append(3, '\0');
  chunk("IHDR", header);
  chunk("IDAT", data);
  chunk("IEND", {});
  deflateEnd(&z);
  return out;
}

Result<Json> pdf_content(std::string_view name, std::string_view bytes, const std::optional<std::string>& pages) {
  std::string who(name);
  std::string unreadable = who + " could not be read as a PDF: ";
  QPDF pdf;
  std::vector<QPDFPageObjectHelper> all;
  try {
    auto logger = QPDFLogger::create();
    logger->setInfo(logger->discard());
    logger->setWarn(logger->discard());
    logger->setError(logger->discard());
    pdf.setLogger(logger);
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile(who.c_str(), bytes.data(), bytes.size());
    if (pdf.isEncrypted()) return Err(who + kEncryptedTail);
    all = QPDFPageDocumentHelper(pdf).getAllPages();
  } catch (const QPDFExc& e) {
    if (e.getErrorCode() == qpdf_e_password) return Err(who + kEncryptedTail);
    return Err(unreadable + message_of(e) + ".");
  } catch (const std::exception& e) {
    return Err(unreadable + message_of(e) + ".");
  } catch (...) {
    return Err(unreadable + "the reader failed.");
  }
  if (all.empty()) return Err(unreadable + "it has no pages.");
  std::uint32_t count = all.size() > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(all.size());
  auto range = selected(pages, count);
  if (!range) return Err(range.error());

  poppler::set_debug_error_function(quiet, nullptr);
  std::unique_ptr<poppler::document> doc;
  if (bytes.size() <= static_cast<std::size_t>(INT_MAX))
    doc.reset(poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));

  Json items = Json::array();
  std::string current = pretty(Json{{"name", who},
                                    {"size", bytes.size()},
                                    {"kind", "pdf"},
                                    {"pages", count},
                                    {"read", std::to_string(range->first) + "-" + std::to_string(range->last)}});
  std::size_t images = 0, used = 0;
  std::vector<std::uint32_t> skipped;
  std::optional<std::uint32_t> stopped;
  for (std::uint32_t p = range->first; p <= range->last; ++p) {
    current += "\n\n--- page " + std::to_string(p) + " / " + std::to_string(count) + " ---\n";
    auto got = page_text(doc.get(), p);
    std::string text = got ? std::move(*got) : "[The text on this page could not be read: " + got.error() + ".]";
    if (solid_chars(text) <= SCAN_CHARS) {
      std::optional<Image> image;
      try {
        image = page_images::of(all[p - 1].getObjectHandle());
      } catch (...) {
        // A page whose objects cannot be followed has no image.
      }
      if (image) {
        if (images == MAX_IMAGES) {
          skipped.push_back(p);
          current += kScanCapped;
        } else {
          current += kScanFollows;
          items.push_back({{"type", "text"}, {"text", std::move(current)}});
          // Built in place: an initializer list would copy the Base64 text.
          Json item = Json::object();
          item["type"] = "image";
          item["data"] = base64::encode(image->bytes);
          item["mimeType"] = image->type;
          image.reset();
          items.push_back(std::move(item));
          current.clear();
          ++images;
        }
        continue;
      }
      if (trim(text).empty()) {
        current += kNothingOnPage;
        continue;
      }
    }
    std::size_t remaining = used < MAX_CHARS ? MAX_CHARS - used : 0;
    std::size_t n = chars(text);
    if (n > remaining) {
      current += first_chars(text, remaining);
      stopped = p;
      break;
    }
    current += without_trailing_space(text);
    used += n;
  }
  current += "\n\n";
  if (stopped) {
    std::string p = std::to_string(*stopped);
    current += "Stopped partway through page " + p +
               ": one call returns about 100000 characters. Ask again with pages starting at " + p + " for the rest.\n";
  } else if (!pages && count > range->last) {
    std::uint32_t next = range->last + 1, end = std::min<std::uint64_t>(std::uint64_t(range->last) + MAX_PAGES, count);
    current += "This PDF has " + std::to_string(count) + " pages, and this is pages " + std::to_string(range->first) +
               "-" + std::to_string(range->last) + ". Ask again with pages, such as \"" + std::to_string(next) + "-" +
               std::to_string(end) + "\", for the rest. One call reads at most 20.\n";
  }
  if (!skipped.empty()) {
    std::string list;
    for (auto p : skipped) list += (list.empty() ? "" : ", ") + std::to_string(p);
    current += "Pages " + list + " are scans too. One call returns at most 5 images. Ask for those pages with pages to see them.\n";
  }
  if (!trim(current).empty()) items.push_back({{"type", "text"}, {"text", std::string(without_trailing_space(current))}});
  return Json{{"__content", std::move(items)}};
}

}  // namespace mcp::library_files

extern "C" void morvex_read_pdf(mcp::library_files::PdfCall* call) {
  try {
    *call->out = mcp::library_files::pdf_content(call->name, call->bytes, *call->pages);
  } catch (const std::exception& e) {
    *call->out = Err(std::string(call->name) + " could not be read as a PDF: " + mcp::library_files::clause(e.what()) + ".");
  } catch (...) {
    *call->out = Err(std::string(call->name) + " could not be read as a PDF: the reader failed.");
  }
}
