#include "buildinfo/buildinfo.h"

#include <array>
#include <span>

#include "buildinfo/json.h"

namespace strova {

namespace {

// The keys in field order: a case-insensitive match picks the first.
enum class InfoField { UUID, Date, Owner, Repository, Branch, Tag, CommitHash, PullRequests };
constexpr std::array<std::string_view, 8> kInfoKeys = {
    "uuid", "datetime", "owner", "repository", "branch", "tag", "commit_hash", "pull_requests"};
// The text fields by the same index; null where the field is not a text.
constexpr std::array<std::string BuildInfo::*, 8> kInfoTexts = {
    &BuildInfo::UUID,   nullptr,         &BuildInfo::Owner,      &BuildInfo::Repository,
    &BuildInfo::Branch, &BuildInfo::Tag, &BuildInfo::CommitHash, nullptr};

constexpr std::array<std::string_view, 2> kPullRequestKeys = {"title", "commit_hash"};
constexpr std::array<std::string BuildInfoPullRequest::*, 2> kPullRequestTexts = {
    &BuildInfoPullRequest::Title, &BuildInfoPullRequest::CommitHash};

// The index of the field that `key` fills: an exact match first, else the
// first one equal under case folding.
std::optional<size_t> matchKey(std::span<const std::string_view> keys, std::string_view key) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    if (json::equalFold(key, keys[i])) return i;
  }
  return std::nullopt;
}

// The second pass, over a text known to be well-formed: only time errors
// end it; type errors are kept (the first one) and decoding goes on.
class Decoder {
 public:
  explicit Decoder(std::string_view text) : in_(text) {}

  Result<BuildInfo> run() {
    BuildInfo info;
    const json::Kind kind = in_.peek();
    if (kind == json::Kind::Object) {
      if (Status s = decodeInfo(info); !s) return fail(s.error());
    } else if (kind != json::Kind::Null) {
      noteTypeError("json: cannot unmarshal " + std::string(json::kindName(kind)) +
                    " into value of type BuildInfo");
    }
    if (typeError_) return fail(*typeError_);
    return info;
  }

 private:
  Status decodeInfo(BuildInfo& info) {
    return decodeMembers(kInfoKeys, [&](size_t field) {
      return decodeInfoField(info, static_cast<InfoField>(field));
    });
  }

  // Calls `decode` with the index of every member's field, passing over
  // members that match none; stops at the first error.
  template <class Decode>
  Status decodeMembers(std::span<const std::string_view> keys, Decode decode) {
    in_.enter();
    std::string key;
    while (in_.nextMember(key)) {
      const std::optional<size_t> field = matchKey(keys, key);
      if (!field) {
        in_.skip();
        continue;
      }
      if (Status s = decode(*field); !s) return s;
    }
    return {};
  }

  Status decodeInfoField(BuildInfo& info, InfoField field) {
    if (field == InfoField::Date) return decodeDate(info.Date);
    if (field == InfoField::PullRequests) {
      decodePullRequests(info.PullRequests);
      return {};
    }
    const auto index = static_cast<size_t>(field);
    decodeText(info.*kInfoTexts[index], kInfoKeys[index]);
    return {};
  }

  void decodeText(std::string& field, std::string_view path) {
    const json::Kind kind = in_.peek();
    if (kind == json::Kind::String) {
      field = in_.readString();
    } else if (kind == json::Kind::Null) {
      in_.skip();
    } else {
      fieldTypeError(kind, path, "string");
    }
  }

  // The date is parsed from the string's text as written, escapes and all.
  Status decodeDate(std::optional<Timestamp>& date) {
    const json::Kind kind = in_.peek();
    if (kind == json::Kind::Null) {
      in_.skip();
      return {};
    }
    if (kind != json::Kind::String) return fail(timeError(in_.skip(), "not a JSON string"));
    Result<Timestamp> parsed = parseTimestamp(in_.rawString());
    if (!parsed) return fail(parsed.error());
    date = *parsed;
    return {};
  }

  void decodePullRequests(std::vector<BuildInfoPullRequest>& list) {
    const json::Kind kind = in_.peek();
    if (kind == json::Kind::Null) {
      in_.skip();
      list.clear();
      return;
    }
    if (kind != json::Kind::Array) {
      fieldTypeError(kind, "pull_requests", "[]BuildInfoPullRequest");
      return;
    }
    std::vector<BuildInfoPullRequest> decoded;
    in_.enter();
    while (in_.nextElement()) {
      decodePullRequest(decoded.emplace_back());
    }
    list = std::move(decoded);
  }

  void decodePullRequest(BuildInfoPullRequest& pr) {
    const json::Kind kind = in_.peek();
    if (kind != json::Kind::Object) {
      if (kind == json::Kind::Null) {
        in_.skip();
      } else {
        fieldTypeError(kind, "pull_requests", "BuildInfoPullRequest");
      }
      return;
    }
    (void)decodeMembers(kPullRequestKeys, [&](size_t field) -> Status {
      decodeText(pr.*kPullRequestTexts[field],
                 "pull_requests." + std::string(kPullRequestKeys[field]));
      return {};
    });
  }

  // Passes over the value of the wrong kind and keeps the error if it is
  // the first.
  void fieldTypeError(json::Kind kind, std::string_view path, std::string_view type) {
    in_.skip();
    std::string message = "json: cannot unmarshal ";
    message.append(json::kindName(kind))
        .append(" into field BuildInfo.")
        .append(path)
        .append(" of type ")
        .append(type);
    noteTypeError(std::move(message));
  }

  void noteTypeError(std::string message) {
    if (!typeError_) typeError_.emplace(std::move(message));
  }

  json::Reader in_;
  std::optional<Error> typeError_;
};

}  // namespace

Result<BuildInfo> decodeBuildInfo(std::string_view json) {
  if (Status s = json::checkValid(json); !s) return fail(s.error());
  return Decoder(json).run();
}

}  // namespace strova
