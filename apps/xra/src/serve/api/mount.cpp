#include "serve/api/mount.hpp"

#include "serve/transport/json_answer.hpp"
#include "stack/content_mount.hpp"

#include <system_error>

namespace xra {

using quellmark_content::ContentRepository;
using quellmark_content::Error;

std::expected<std::unique_ptr<const Mount>, Error>
Mount::open(const std::filesystem::path& stack, std::optional<std::filesystem::path> other) {
  auto repository = mount_content(stack);
  if (!repository) return std::unexpected(std::move(repository.error()));
  std::unique_ptr<Mount> mount(new Mount());
  mount->stack_path_ = stack;
  mount->other_path_ = std::move(other);
  mount->repository_ = std::move(*repository);
  if (mount->other_path_) {
    // Every answer reads the archives opened here, so a file replaced on
    // disk later never mixes into one.
    auto other_side = mount_content(*mount->other_path_);
    if (other_side) {
      mount->other_ = std::move(*other_side);
    } else {
      mount->other_error_ = std::move(other_side.error());
    }
  }
  std::error_code ec;
  mount->stack_is_dir_ = std::filesystem::is_directory(stack, ec);
  mount->other_is_dir_ =
      mount->other_path_ && std::filesystem::is_directory(*mount->other_path_, ec);
  const auto skipped_stamps = [](const ContentRepository& side) {
    std::vector<std::optional<FileStamp>> stamps;
    for (const auto& skipped : side.skipped())
      stamps.push_back(FileStamp::at(skipped.path));
    return stamps;
  };
  mount->skipped_stamps_ = skipped_stamps(mount->repository_);
  if (mount->other_) mount->other_skipped_stamps_ = skipped_stamps(*mount->other_);
  // The NEW side's archives are numbered after the stack's, so that either
  // side is browsed, and compared, by one number.
  const ContentRepository* sides[] = {&mount->repository_, mount->other()};
  for (const ContentRepository* side : sides) {
    if (side == nullptr) continue;
    const std::size_t first = mount->slots_.size();
    for (std::size_t i = 0; i < side->sources().size(); ++i) {
      mount->slots_.push_back({side, first, i});
      mount->shown_.push_back(side->sources()[i].shown());
      // The file as it was opened, which is what answers read: looking
      // the name up again could already meet another file.
      mount->stamps_.push_back(side->sources()[i].reader()->opened_status());
    }
  }
  auto catalog = mount->repository_.read_radu_emote_catalog();
  if (catalog) {
    mount->catalog_ = std::move(*catalog);
    mount->search_ = std::make_unique<CatalogSearch>(*mount->catalog_);
  } else {
    mount->catalog_error_ = failure(500, catalog.error()).body;
  }
  return mount;
}

std::optional<Slot> Mount::slot(std::uint64_t index) const {
  if (index >= slots_.size()) return std::nullopt;
  return slots_[index];
}

const std::shared_ptr<const quellmark_dat::XraReader>& Mount::reader(std::size_t index) const {
  const Slot& at = slots_[index];
  return at.stack->sources()[at.local].reader();
}

const quellmark_content::RaduEmoteCatalog* Mount::catalog() const {
  return catalog_ ? &*catalog_ : nullptr;
}

} // namespace xra
