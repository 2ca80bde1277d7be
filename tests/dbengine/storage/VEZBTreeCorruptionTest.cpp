// Damaged B-tree pages and page indexes: every operation either works or
// raises an engine error (the damaged-page error where a page cannot be part
// of a tree), never reads past a page, never loops or recurses without end,
// and a cancelled operation leaves the stored pages as they were.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/storage/VEZBTreePage.h"
#include "dbengine/storage/VEZBTreePageIndex.h"
#include "dbengine/storage/VEZPageHeader.h"
#include "tests/common/NativeError.h"
#include "tests/dbengine/storage/BTreeTestSupport.h"
#include "tests/dbengine/storage/MemoryPageStorage.h"

using vez::test::NativeErrorOf;

namespace vez {
namespace {

using test::Ref6;
using test::TFakeTable;
using test::TMemoryPageStorage;
using test::WalkTree;
using Pages = std::map<std::int32_t, std::vector<std::uint8_t>>;
using L = TVEZBTreePageLayout;

constexpr std::int32_t kSession = 1;
constexpr std::int32_t kHeader = TVEZDiskPageHeaderLayout::kSize;

// A page store that can start from a copy of another's stored pages, so that
// damaged bytes are read afresh instead of coming from a cache.
class TStore : public TMemoryPageStorage {
 public:
  TStore(std::uint16_t page_size, const Pages& pages, std::int32_t next)
      : TMemoryPageStorage(page_size) {
    stored = pages;
    next_page_no = next;
    SetPageCount(next);
  }
};

// Stored bytes of a B-tree head field.
template <typename T>
void PutHead(Pages& pages, std::int32_t page_no, std::int32_t offset, T value) {
  PutLE<T>(pages.at(page_no).data() + kHeader + offset, value);
}
template <typename T>
T GetHead(const Pages& pages, std::int32_t page_no, std::int32_t offset) {
  return GetLE<T>(pages.at(page_no).data() + kHeader + offset);
}
// Sets the stored child number of node entry i.
void SetChild(Pages& pages, std::int32_t node, std::int32_t i, std::int32_t key_size,
              std::int32_t child) {
  PutHead<std::int32_t>(pages, node, L::kHeadSize + i * (key_size + 4) + key_size, child);
}

// A record index over the fake table, built once and then reopened over
// damaged copies of its stored pages.
class TRecordTree {
 public:
  TRecordTree(std::uint16_t page_size, const std::vector<TVEZKeyColumn>& columns)
      : page_size_(page_size) {
    key_ref.Assign(columns, &table);
    key_ref.SetReferenceSize(6);
    TStore pm(page_size, {}, 0);
    {
      auto root = TVEZBTreePage::AddIndexPage(&pm, &key_ref, kSession);
      root->InitAsRoot();
      root_no = root->PageNo();
    }
    pm.ApplyChanges(kSession);
    store_ = std::make_unique<TStore>(page_size, pm.stored, pm.next_page_no);
  }

  TStore& Store() { return *store_; }

  void Insert(std::int32_t id, const std::string& name, std::uint16_t serial) {
    const TVEZPageItemID ref{serial / 500, static_cast<std::uint16_t>(serial % 500)};
    const auto record = TFakeTable::MakeRecord(id, name);
    table.Put(ref, record);
    rows.push_back({record, ref});
    auto key = KeyOf(record);
    const auto r = Ref6(ref);
    TVEZKeyPath path;
    Root(*store_)->InsertLeafEntry(kSession, key.data(), r.data(), path);
    store_->ApplyChanges(kSession);
  }

  // Removes row i's entry (the row stays a search key).
  void Delete(std::size_t i) {
    auto key = KeyOf(rows[i].record);
    const auto r = Ref6(rows[i].ref);
    TVEZKeyPath path;
    ASSERT_TRUE(Root(*store_)->DeleteLeafEntry(kSession, key.data(), r.data(), path));
    store_->ApplyChanges(kSession);
  }

  std::vector<std::uint8_t> KeyOf(const std::vector<std::uint8_t>& record) {
    std::vector<std::uint8_t> key(static_cast<std::size_t>(key_ref.ShortKeySize()));
    key_ref.MakeShortKeyFromRecordBuffer(record.data(), key.data());
    return key;
  }
  TVEZBTreePageHolder Root(TVEZPageManager& pm) {
    return TVEZBTreePage::GetIndexPage(&pm, &key_ref, kSession, root_no);
  }
  // A fresh store over the stored pages after damage.
  std::unique_ptr<TStore> Damaged(const std::function<void(Pages&)>& damage) {
    Pages pages = store_->stored;
    damage(pages);
    return std::make_unique<TStore>(page_size_, pages, store_->next_page_no);
  }

  struct Row {
    std::vector<std::uint8_t> record;
    TVEZPageItemID ref;
  };
  TFakeTable table;
  TVEZRecordKeyRef key_ref;
  std::int32_t root_no = -1;
  std::vector<Row> rows;

 private:
  std::uint16_t page_size_;
  std::unique_ptr<TStore> store_;
};

// The pages of each level, from the root down.
std::vector<std::vector<std::int32_t>> Levels(TRecordTree& tree) {
  std::vector<std::vector<std::int32_t>> levels{{tree.root_no}};
  while (true) {
    std::vector<std::int32_t> next;
    for (const std::int32_t no : levels.back()) {
      auto page = TVEZBTreePage::GetIndexPage(&tree.Store(), &tree.key_ref, kSession, no);
      if (page->IsLeaf()) return levels;
      for (std::int32_t i = 0; i < page->EntryCount(); ++i)
        next.push_back(page->ChildPageNo(i));
    }
    levels.push_back(next);
  }
}

// Runs f and gives the engine error it raised (0 for none); cancels what it
// changed and checks that the stored pages are as before.
std::int32_t RunCancelled(TStore& pm, const std::function<void()>& f) {
  const Pages before = pm.stored;
  const std::int32_t error = NativeErrorOf(f);
  pm.CancelChanges(kSession);
  EXPECT_EQ(pm.stored, before);
  return error;
}

// ---------------------------------------------------------------------------
// One test per damage the page reads used to trust.

TEST(BTreeCorruptionTest, EntryCountPastThePageIsRefused) {
  TRecordTree tree(512, {{"ID", false, false, 20}});
  for (std::uint16_t i = 0; i < 10; ++i)
    tree.Insert(i * 3, "", i);
  // 42 entries of 11 bytes do not fit the 454-byte entry area of a 512-byte page.
  for (const std::uint16_t count : {42, 60, 65535}) {
    SCOPED_TRACE(count);
    auto pm = tree.Damaged([&](Pages& p) { PutHead(p, tree.root_no, L::kEntryCount, count); });
    std::vector<std::uint8_t> key(5), ref(6);
    TVEZKeyPath path;
    const std::vector<std::pair<const char*, std::function<void()>>> ops = {
        {"GetLastEntry", [&] { tree.Root(*pm)->GetLastEntry(kSession, key.data(), ref.data()); }},
        {"GetLastPosition", [&] { tree.Root(*pm)->GetLastPosition(kSession, path); }},
        {"FindByCondition",
         [&] { tree.Root(*pm)->FindByCondition(kSession, false, nullptr, scNone, path); }},
        {"CheckIntegrity", [&] { tree.Root(*pm)->CheckIntegrity(kSession, path); }},
    };
    for (const auto& [name, op] : ops) {
      SCOPED_TRACE(name);
      path.Clear();
      EXPECT_EQ(RunCancelled(*pm, op), kErrorCorruptIndexPage);
    }
  }
}

TEST(BTreeCorruptionTest, KeyPrefixLongerThanTheKeyLayoutIsRefused) {
  TRecordTree tree(512, {{"ID", false, false, 20}});
  for (std::uint16_t i = 0; i < 3; ++i)
    tree.Insert(i, "", i);
  // Three entries of 46 bytes still lie inside the page; the caller's key
  // buffer holds the layout's 5 bytes only.
  auto pm = tree.Damaged(
      [&](Pages& p) { PutHead<std::uint16_t>(p, tree.root_no, L::kKeyPrefixSize, 40); });
  std::vector<std::uint8_t> key(5), ref(6);
  EXPECT_EQ(
      RunCancelled(*pm, [&] { tree.Root(*pm)->GetFirstEntry(kSession, key.data(), ref.data()); }),
      kErrorCorruptIndexPage);
  EXPECT_EQ(RunCancelled(*pm, [&] { tree.Root(*pm)->GetLastKey(kSession, key.data()); }),
            kErrorCorruptIndexPage);
}

// A tree three levels deep on 256-byte pages.
TRecordTree& DeepTree() {
  static TRecordTree* tree = [] {
    auto* t = new TRecordTree(256, {{"ID", false, false, 20}});
    for (std::uint16_t i = 0; i < 1500; ++i)
      t->Insert(i, "", i);
    return t;
  }();
  return *tree;
}

TEST(BTreeCorruptionTest, ChildCycleEndsAtTheDepthBound) {
  TRecordTree& tree = DeepTree();
  const auto levels = Levels(tree);
  ASSERT_GE(levels.size(), 3u);
  ASSERT_GE(levels[1].size(), 2u);
  const std::int32_t a = levels[1][levels[1].size() - 2], b = levels[1].back();
  // The last child of each of two inner nodes leads to the other: a cycle
  // below the root that the first and last walks go round.
  auto pm = tree.Damaged([&](Pages& p) {
    SetChild(p, b, GetHead<std::uint16_t>(p, b, L::kEntryCount) - 1, 5, a);
    SetChild(p, a, GetHead<std::uint16_t>(p, a, L::kEntryCount) - 1, 5, b);
  });
  std::vector<std::uint8_t> key(5), ref(6);
  TVEZKeyPath path;
  const std::vector<std::pair<const char*, std::function<void()>>> ops = {
      {"GetLastEntry", [&] { tree.Root(*pm)->GetLastEntry(kSession, key.data(), ref.data()); }},
      {"GetLastKey", [&] { tree.Root(*pm)->GetLastKey(kSession, key.data()); }},
      {"GetLastPosition", [&] { tree.Root(*pm)->GetLastPosition(kSession, path); }},
      {"FindByCondition",
       [&] { tree.Root(*pm)->FindByCondition(kSession, false, nullptr, scNone, path); }},
      {"CheckIntegrity", [&] { tree.Root(*pm)->CheckIntegrity(kSession, path); }},
      {"FreeAllPages", [&] { tree.Root(*pm)->FreeAllPages(kSession, true); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    path.Clear();
    const std::int32_t error = RunCancelled(*pm, op);
    // The integrity walk may name the wrong link or the cycle itself first.
    if (std::string(name) == "CheckIntegrity" && error >= 20032 && error <= 20034) continue;
    EXPECT_EQ(error, kErrorCorruptIndexPage);
  }
}

// A leaf listed by two parents far apart: the whole-tree walk meets it again
// after many other pages.
TEST(BTreeCorruptionTest, LeafWithTwoParentsIsFoundByWholeTreeWalks) {
  TRecordTree& tree = DeepTree();
  const auto levels = Levels(tree);
  ASSERT_GT(levels.back().size(), 60u);
  const std::int32_t node = levels[1].back();
  const std::int32_t shared = levels.back()[50];
  auto pm = tree.Damaged([&](Pages& p) {
    SetChild(p, node, GetHead<std::uint16_t>(p, node, L::kEntryCount) - 1, 5, shared);
  });
  EXPECT_EQ(RunCancelled(*pm, [&] { tree.Root(*pm)->FreeAllPages(kSession, false); }),
            kErrorCorruptIndexPage);
  TVEZKeyPath path;
  const std::int32_t error =
      RunCancelled(*pm, [&] { tree.Root(*pm)->CheckIntegrity(kSession, path); });
  EXPECT_TRUE(error == kErrorCorruptIndexPage || (error >= 20028 && error <= 20034)) << error;
}

TEST(BTreeCorruptionTest, EmptyNodeIsNotWalkedThroughChildMinusOne) {
  TRecordTree& tree = DeepTree();
  const auto levels = Levels(tree);
  const std::int32_t node = levels[1].back();
  auto pm = tree.Damaged([&](Pages& p) { PutHead<std::uint16_t>(p, node, L::kEntryCount, 0); });
  std::vector<std::uint8_t> key(5), ref(6);
  TVEZKeyPath path;
  EXPECT_EQ(RunCancelled(*pm, [&] { tree.Root(*pm)->GetLastPosition(kSession, path); }),
            kErrorCorruptIndexPage);
  EXPECT_EQ(
      RunCancelled(*pm, [&] { tree.Root(*pm)->GetLastEntry(kSession, key.data(), ref.data()); }),
      kErrorCorruptIndexPage);
}

// Five levels of nodes whose twenty entries all lead to the one page below:
// searches that try every candidate child would walk 20^5 paths.
TEST(BTreeCorruptionTest, SharedChildrenAreWalkedOncePerCall) {
  TStore pm(512, {}, 0);
  TFakeTable table;
  TVEZRecordKeyRef key_ref;
  key_ref.Assign({{"ID", false, false, 20}}, &table);
  key_ref.SetReferenceSize(6);
  auto key_of = [&](std::int32_t id) {
    std::vector<std::uint8_t> key(5);
    key_ref.MakeShortKeyFromRecordBuffer(TFakeTable::MakeRecord(id, "").data(), key.data());
    return key;
  };
  const auto leaf_key = key_of(5), node_key = key_of(7);
  std::int32_t below;
  {
    auto leaf = TVEZBTreePage::AddIndexPage(&pm, &key_ref, kSession);
    leaf->InitAsRoot();
    leaf->SetIsRoot(false);
    for (std::uint16_t i = 0; i < 20; ++i)
      leaf->Controller().InsertEntryAt(leaf_key.data(), Ref6({0, i}).data(), i);
    below = leaf->PageNo();
  }
  std::int32_t root_no = -1;
  for (int level = 0; level < 5; ++level) {
    auto node = TVEZBTreePage::AddIndexPage(&pm, &key_ref, kSession);
    node->InitAsRoot();
    node->SetIsLeaf(false);
    node->SetIsRoot(level == 4);
    std::uint8_t ref[4];
    PutLE<std::int32_t>(ref, below);
    for (std::int32_t i = 0; i < 20; ++i)
      node->Controller().InsertEntryAt(node_key.data(), ref, i);
    below = root_no = node->PageNo();
  }
  pm.ApplyChanges(kSession);
  auto root = [&] { return TVEZBTreePage::GetIndexPage(&pm, &key_ref, kSession, root_no); };
  const auto ref = Ref6({9, 9});
  TVEZKeyPath path;
  EXPECT_EQ(NativeErrorOf([&] { root()->FindEntry(kSession, node_key.data(), ref.data(), path); }),
            kErrorCorruptIndexPage);
  for (const bool first : {true, false}) {
    path.Clear();
    EXPECT_EQ(NativeErrorOf([&] {
                root()->FindByCondition(kSession, first, node_key.data(), scEqual, path);
              }),
              kErrorCorruptIndexPage);
  }
  path.Clear();
  EXPECT_EQ(NativeErrorOf([&] { root()->FreeAllPages(kSession, true); }), kErrorCorruptIndexPage);
  pm.CancelChanges(kSession);
}

TEST(BTreeCorruptionTest, MergeWithADamagedSiblingChangesNothingStored) {
  TRecordTree tree(256, {{"ID", false, false, 20}});
  for (std::uint16_t i = 0; i < 40; ++i)
    tree.Insert(i, "", i);
  const auto levels = Levels(tree);
  ASSERT_EQ(levels.size(), 2u);
  ASSERT_GE(levels[1].size(), 3u);
  const std::int32_t left = levels[1][0];
  // The ids held by the second leaf.
  std::vector<std::int32_t> ids;
  {
    auto second = TVEZBTreePage::GetIndexPage(&tree.Store(), &tree.key_ref, kSession, levels[1][1]);
    for (std::int32_t e = 0; e < second->EntryCount(); ++e)
      ids.push_back(GetLE<std::int32_t>(second->GetPKey(e) + 1));
  }
  for (const std::uint16_t prefix : {2, 4, 6, 30}) {
    SCOPED_TRACE(prefix);
    // The left sibling's key size differs from the tree's: appending to it
    // would copy entries of one size as another, overlapping on small sizes.
    auto pm =
        tree.Damaged([&](Pages& p) { PutHead<std::uint16_t>(p, left, L::kKeyPrefixSize, prefix); });
    std::int32_t error = 0;
    // Empty the second leaf: it underflows and merges into its left sibling.
    for (std::size_t n = 0; n < ids.size() && error == 0; ++n) {
      const auto& row = tree.rows[static_cast<std::size_t>(ids[n])];
      auto key = tree.KeyOf(row.record);
      const auto ref = Ref6(row.ref);
      TVEZKeyPath path;
      error = NativeErrorOf(
          [&] { tree.Root(*pm)->DeleteLeafEntry(kSession, key.data(), ref.data(), path); });
      if (error == 0) pm->ApplyChanges(kSession);
    }
    EXPECT_EQ(error, kErrorCorruptIndexPage);
    const Pages before = pm->stored;
    pm->CancelChanges(kSession);
    EXPECT_EQ(pm->stored, before);
  }
  // Copying a page's entries onto itself is refused outright.
  auto pm = tree.Damaged([](Pages&) {});
  auto root = tree.Root(*pm);
  auto child = root->ChildPage(kSession, 0);
  EXPECT_EQ(NativeErrorOf([&] { child->AppendFrom(*child, 0, 1); }), kErrorCorruptIndexPage);
  EXPECT_EQ(NativeErrorOf([&] { child->InsertFrom(*child, 0, 1); }), kErrorCorruptIndexPage);
}

TEST(BTreeCorruptionTest, PagesOfAnotherTypeOrIndexAreRefused) {
  TRecordTree tree(512, {{"ID", false, false, 20}});
  for (std::uint16_t i = 0; i < 5; ++i)
    tree.Insert(i, "", i);
  {
    auto pm = tree.Damaged([&](Pages& p) {
      PutLE<std::uint16_t>(p.at(tree.root_no).data() + TVEZDiskPageHeaderLayout::kPageType,
                           kPageTypeTableRecord);
    });
    EXPECT_EQ(NativeErrorOf([&] { tree.Root(*pm); }), 20153);
  }
  // A tree whose keys another layout reads: the key size names the index.
  auto pm = tree.Damaged([](Pages&) {});
  TVEZRecordKeyRef names;
  names.Assign({{"NAME", false, false, 4}}, &tree.table);
  EXPECT_EQ(
      NativeErrorOf([&] { TVEZBTreePage::GetIndexPage(pm.get(), &names, kSession, tree.root_no); }),
      kErrorCorruptIndexPage);
  // Flags outside 0 and 1, suffixes, a page prefix, siblings outside the file.
  const std::vector<std::pair<std::int32_t, std::int32_t>> fields = {
      {L::kIsLeaf, 2},         {L::kHasKeys, 0},      {L::kHasSuffixes, 1},
      {L::kPagePrefixSize, 4}, {L::kRightPageNo, 99}, {L::kLeftPageNo, -5}};
  for (const auto& field : fields) {
    const std::int32_t offset = field.first;
    const std::int32_t value = field.second;
    SCOPED_TRACE(offset);
    auto damaged = tree.Damaged([&](Pages& p) {
      if (offset == L::kRightPageNo || offset == L::kLeftPageNo)
        PutHead<std::int32_t>(p, tree.root_no, offset, value);
      else if (offset == L::kPagePrefixSize)
        PutHead<std::uint16_t>(p, tree.root_no, offset, static_cast<std::uint16_t>(value));
      else
        p.at(tree.root_no)[static_cast<std::size_t>(kHeader + offset)] =
            static_cast<std::uint8_t>(value);
    });
    EXPECT_EQ(NativeErrorOf([&] { tree.Root(*damaged); }), kErrorCorruptIndexPage);
  }
}

// ---------------------------------------------------------------------------
// Random damage.

// Engine errors an operation may raise on damaged pages: the damaged-page
// errors, the page cache's read and type errors (and the test storage's own
// for a free page number), the integrity walk's findings and the operations'
// own refusals.
bool AllowedOnDamage(std::int32_t error) {
  static const std::set<std::int32_t> allowed = {TMemoryPageStorage::kMissingPageError,
                                                 kErrorCorruptIndexPage,
                                                 20153,
                                                 20299,
                                                 20025,
                                                 20170,
                                                 20028,
                                                 20029,
                                                 20030,
                                                 20031,
                                                 20032,
                                                 20033,
                                                 20034,
                                                 20194,
                                                 20099,
                                                 20100,
                                                 20101,
                                                 20102,
                                                 20103,
                                                 20104,
                                                 20105,
                                                 20106,
                                                 20107,
                                                 20108,
                                                 20110,
                                                 20111,
                                                 20112,
                                                 20113,
                                                 20114,
                                                 20115,
                                                 20116,
                                                 20117,
                                                 20118,
                                                 20292};
  return error == 0 || allowed.count(error) != 0;
}

// Damages one to three stored pages: a head field, a page header field or a
// byte of the entries, with values that are likely to mislead (-1, 0, 1,
// the largest values, other pages' numbers).
void Damage(Pages& pages, std::mt19937& rng, std::int32_t page_size) {
  std::vector<std::int32_t> numbers;
  for (const auto& [no, bytes] : pages)
    numbers.push_back(no);
  const int n = 1 + static_cast<int>(rng() % 3);
  for (int k = 0; k < n; ++k) {
    const std::int32_t no = numbers[rng() % numbers.size()];
    std::vector<std::uint8_t>& b = pages[no];
    const std::int32_t other = numbers[rng() % numbers.size()];
    const std::int32_t values[] = {-1,    0,     1,     2,
                                   65535, other, other, static_cast<std::int32_t>(rng())};
    const std::int32_t v = values[rng() % 8];
    auto* d = b.data() + kHeader;
    switch (rng() % 7) {
      case 0:
        d[rng() % 2 + L::kIsRoot] = static_cast<std::uint8_t>(v);
        break;
      case 1:
        PutLE<std::int32_t>(d + (rng() % 2 ? L::kLeftPageNo : L::kRightPageNo), v);
        break;
      case 2: {
        const std::int32_t fields[] = {L::kKeyPrefixSize, L::kEntryCount, L::kPagePrefixSize};
        PutLE<std::uint16_t>(d + fields[rng() % 3], static_cast<std::uint16_t>(v));
        break;
      }
      case 3:
        d[rng() % 2 + L::kHasKeys] = static_cast<std::uint8_t>(v);
        break;
      case 4:
        // A page header field: type, next page, object.
        PutLE<std::uint16_t>(b.data() + TVEZDiskPageHeaderLayout::kPageType,
                             static_cast<std::uint16_t>(rng() % 4 ? 12 : v));
        break;
      default: {
        // Entry bytes: keys, references, child numbers.
        const std::size_t at = static_cast<std::size_t>(
            kHeader + L::kHeadSize + rng() % (page_size - kHeader - L::kHeadSize - 4));
        if (rng() % 2)
          PutLE<std::int32_t>(b.data() + at, v);
        else
          b[at] = static_cast<std::uint8_t>(rng());
        break;
      }
    }
  }
}

void RunOnDamagedTree(TRecordTree& tree, std::uint16_t page_size, unsigned seed, int rounds) {
  std::mt19937 rng(seed);
  const TVEZSearchCondition ops[] = {scNone,    scEqual,      scLower,
                                     scGreater, scLowerEqual, scGreaterEqual};
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    auto pm = tree.Damaged([&](Pages& p) { Damage(p, rng, page_size); });
    const auto& row = tree.rows[rng() % tree.rows.size()];
    auto key = tree.KeyOf(row.record);
    const auto ref = Ref6(row.ref);
    std::vector<std::uint8_t> out_key(key.size()), out_ref(6);
    const std::uint16_t serial = static_cast<std::uint16_t>(60000 + round);
    const auto new_record = TFakeTable::MakeRecord(static_cast<std::int32_t>(rng() % 400),
                                                   std::string("abcd") + char('a' + rng() % 5));
    tree.table.Put({0, serial}, new_record);
    auto new_key = tree.KeyOf(new_record);
    const auto new_ref = Ref6({0, serial});
    const bool first = rng() % 2 == 0;
    const TVEZSearchCondition op = ops[rng() % 6];
    TVEZKeyPath path;
    const std::vector<std::function<void()>> calls = {
        [&] { tree.Root(*pm)->FindEntry(kSession, key.data(), ref.data(), path); },
        [&] { tree.Root(*pm)->FindEntry(kSession, nullptr, ref.data(), path); },
        [&] { tree.Root(*pm)->FindByCondition(kSession, first, key.data(), op, path); },
        [&] { tree.Root(*pm)->GetFirstPosition(kSession, path); },
        [&] { tree.Root(*pm)->GetLastPosition(kSession, path); },
        [&] { tree.Root(*pm)->GetFirstEntry(kSession, out_key.data(), out_ref.data()); },
        [&] { tree.Root(*pm)->GetLastKey(kSession, out_key.data()); },
        [&] { tree.Root(*pm)->CheckIntegrity(kSession, path); },
        [&] { tree.Root(*pm)->InsertLeafEntry(kSession, new_key.data(), new_ref.data(), path); },
        [&] { tree.Root(*pm)->DeleteLeafEntry(kSession, key.data(), ref.data(), path); },
        [&] { tree.Root(*pm)->FreeAllPages(kSession, first); },
    };
    for (std::size_t c = 0; c < calls.size(); ++c) {
      SCOPED_TRACE(c);
      path.Clear();
      const std::int32_t error = RunCancelled(*pm, calls[c]);
      EXPECT_TRUE(AllowedOnDamage(error)) << error;
    }
    tree.table.records.erase({0, serial});
  }
}

TEST(BTreeCorruptionTest, RandomDamageToRecordIndexes) {
  struct Shape {
    std::uint16_t page_size;
    std::vector<TVEZKeyColumn> columns;
    int rows;
  };
  const Shape shapes[] = {
      {256, {{"ID", false, false, 20}}, 300},
      {512, {{"ID", true, false, 20}, {"NAME", false, false, 4}}, 400},
      {256, {{"NAME", false, true, 4}}, 200},
  };
  unsigned seed = 1;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.page_size);
    TRecordTree tree(shape.page_size, shape.columns);
    std::mt19937 rng(seed);
    for (int i = 0; i < shape.rows; ++i)
      tree.Insert(static_cast<std::int32_t>(rng() % 150),
                  std::string("abcd") + char('a' + rng() % 5) + char('a' + rng() % 5),
                  static_cast<std::uint16_t>(i));
    // Freed pages leave numbers within the file that no page holds.
    for (std::size_t i = 0; i < tree.rows.size(); i += 3)
      ASSERT_NO_FATAL_FAILURE(tree.Delete(i));
    RunOnDamagedTree(tree, shape.page_size, seed++, 600);
  }
}

TEST(BTreeCorruptionTest, RandomDamageToPageIndexes) {
  for (const std::uint16_t page_size : {256, 512}) {
    SCOPED_TRACE(page_size);
    TStore built(page_size, {}, 0);
    std::int32_t root_no;
    std::map<std::int32_t, std::int32_t> model;
    std::mt19937 rng(page_size);
    {
      TVEZBTreeRecordPageIndex index(&built);
      index.SetMaxRecordsOnPage(30);
      index.CreateIndex(kSession);
      for (int i = 0; i < 300; ++i) {
        const std::int32_t page = static_cast<std::int32_t>(rng() % 400);
        if (model[page] >= 28) continue;
        index.AddRecord(kSession, page, 1 + static_cast<std::int32_t>(rng() % 2));
        model[page] = 0;
      }
      built.ApplyChanges(kSession);
      root_no = index.RootPageNo();
    }
    std::vector<std::int32_t> pages;
    for (const auto& [no, count] : model)
      pages.push_back(no);
    for (int round = 0; round < 600; ++round) {
      SCOPED_TRACE(round);
      Pages damaged = built.stored;
      Damage(damaged, rng, page_size);
      TStore pm(page_size, damaged, built.next_page_no);
      TVEZBTreeRecordPageIndex records(&pm);
      records.OpenIndex(root_no);
      records.SetMaxRecordsOnPage(30);
      TVEZBTreeBlobPageIndex blobs(&pm);
      blobs.OpenIndex(root_no);
      const std::int32_t page = pages[rng() % pages.size()];
      const std::int64_t rec_no = static_cast<std::int64_t>(rng() % 500);
      std::int32_t out = 0, out2 = 0;
      std::int64_t out64 = 0;
      const std::vector<std::function<void()>> calls = {
          [&] { records.GetFirstRecordPage(kSession, out); },
          [&] { records.GetLastRecordPage(kSession, out); },
          [&] { records.GetNextRecordPage(kSession, page, out); },
          [&] { records.GetPriorRecordPage(kSession, page, out); },
          [&] { records.GetRecordByRecNo(kSession, rec_no, out, out2); },
          [&] { records.AllRecordPages(kSession); },
          [&] { records.GetRecNoByRecord(kSession, page, 0, out64); },
          [&] { records.Validate(kSession, 450); },
          [&] { records.CheckIntegrity(kSession); },
          [&] { records.FindPageForNewRecord(kSession, out); },
          [&] { records.AddRecord(kSession, page, 1); },
          [&] { records.AddRecord(kSession, 1000 + round, 1); },
          [&] { records.DeleteRecord(kSession, page, 0); },
          [&] { blobs.GetBlobPageAllocatedSpace(kSession, page); },
          [&] { blobs.FindPageForNewBlob(kSession, 10, out); },
          [&] { blobs.DeleteBlob(kSession, 1, page); },
          [&] { records.EmptyIndex(kSession); },
          [&] { records.DropIndex(kSession); },
      };
      for (std::size_t c = 0; c < calls.size(); ++c) {
        SCOPED_TRACE(c);
        records.OpenIndex(root_no);
        const std::int32_t error = RunCancelled(pm, calls[c]);
        EXPECT_TRUE(AllowedOnDamage(error)) << error;
      }
    }
  }
}

TEST(BTreeCorruptionTest, PageIndexLeafCycleEndsTheWalk) {
  TStore built(256, {}, 0);
  TVEZBTreeRecordPageIndex index(&built);
  index.SetMaxRecordsOnPage(30);
  index.CreateIndex(kSession);
  for (std::int32_t page = 0; page < 100; ++page)
    index.AddRecord(kSession, page, 2);
  built.ApplyChanges(kSession);
  std::int32_t first_leaf = -1, second_leaf = -1;
  {
    TVEZKeyPath path;
    auto root = TVEZBTreePage::GetIndexPage(&built, &index.KeyRef(), kSession, index.RootPageNo());
    ASSERT_FALSE(root->IsLeaf());
    first_leaf = root->ChildPageNo(0);
    second_leaf = root->ChildPageNo(1);
  }
  // The second leaf's right link leads back to the first: a leaf-level walk
  // would go round for ever.
  Pages damaged = built.stored;
  PutHead<std::int32_t>(damaged, second_leaf, L::kRightPageNo, first_leaf);
  TStore pm(256, damaged, built.next_page_no);
  TVEZBTreeRecordPageIndex broken(&pm);
  broken.OpenIndex(index.RootPageNo());
  broken.SetMaxRecordsOnPage(30);
  EXPECT_EQ(NativeErrorOf([&] { broken.Validate(kSession, 200); }), kErrorCorruptIndexPage);
  std::int32_t page_no, on_page;
  EXPECT_EQ(NativeErrorOf([&] { broken.GetRecordByRecNo(kSession, 10000, page_no, on_page); }),
            kErrorCorruptIndexPage);
  EXPECT_EQ(NativeErrorOf([&] { broken.AllRecordPages(kSession); }), kErrorCorruptIndexPage);
  // The sound tree lists every page once, in order.
  std::vector<std::int32_t> all(100);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(index.AllRecordPages(kSession), all);
  // A right link into another tree's leaves: the walk would hand on pages
  // that are not this table's (a drop would release them).
  TVEZBTreeRecordPageIndex other(&built);
  other.SetMaxRecordsOnPage(30);
  other.CreateIndex(kSession);
  for (std::int32_t page = 0; page < 40; ++page)
    other.AddRecord(kSession, 500 + page, 2);
  other.AddRecord(kSession, 7, 1);
  built.ApplyChanges(kSession);
  std::int32_t other_first_leaf = other.RootPageNo();
  {
    auto root = TVEZBTreePage::GetIndexPage(&built, &other.KeyRef(), kSession, other.RootPageNo());
    if (!root->IsLeaf()) other_first_leaf = root->ChildPageNo(0);
  }
  // This tree's last leaf: along the right links from its first.
  std::int32_t last_leaf = first_leaf;
  for (;;) {
    auto leaf = TVEZBTreePage::GetIndexPage(&built, &index.KeyRef(), kSession, last_leaf);
    if (leaf->RightPageNo() == -1) break;
    last_leaf = leaf->RightPageNo();
  }
  Pages linked = built.stored;
  PutHead<std::int32_t>(linked, last_leaf, L::kRightPageNo, other_first_leaf);
  TStore pm3(256, linked, built.next_page_no);
  TVEZBTreeRecordPageIndex crossed(&pm3);
  crossed.OpenIndex(index.RootPageNo());
  crossed.SetMaxRecordsOnPage(30);
  EXPECT_EQ(NativeErrorOf([&] { crossed.AllRecordPages(kSession); }), kErrorCorruptIndexPage);
  // A root page that is not marked as root.
  PutHead<std::uint8_t>(damaged, index.RootPageNo(), L::kIsRoot, 0);
  TStore pm2(256, damaged, built.next_page_no);
  TVEZBTreeRecordPageIndex unrooted(&pm2);
  unrooted.OpenIndex(index.RootPageNo());
  EXPECT_EQ(NativeErrorOf([&] { unrooted.GetFirstRecordPage(kSession, page_no); }),
            kErrorCorruptIndexPage);
}

}  // namespace
}  // namespace vez
