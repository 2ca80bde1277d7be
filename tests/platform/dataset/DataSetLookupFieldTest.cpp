// Lookup fields: a value taken from another dataset by key, computed with
// the calculated fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/DatabaseError.h"
#include "tests/platform/dataset/DataSetTestUtil.h"
#include "tests/platform/dataset/FakeDataSet.h"

namespace platform::test {
namespace {

// A fake table of (ID autoinc, Name string(10), V integer) whose Lookup
// finds a row by its integer V and answers its Name.
class NamesByV : public FakeDataSet {
 public:
  // Each call is logged as key field, "=", the key (or "null") and "->", the result field. A null
  // key answers null without scanning any row. Otherwise rows are scanned in ascending id order,
  // and the stored int32 of the key field is compared with the key as an int64. The first match
  // answers its Name, so with duplicate V values the earliest row wins. No match answers null.
  Variant Lookup(const std::string& key_fields, const Variant& key_values,
                 const std::string& result_fields) override {
    // For key 2 looked up on V for Name the entry is "V=2->Name", which the first test searches
    // for.
    calls.push_back(
        key_fields + "=" +
        (key_values.IsNull() ? std::string("null") : std::to_string(key_values.ToInt64())) + "->" +
        result_fields);
    if (key_values.IsNull()) return Variant::Null();
    for (const auto& [id, image] : rows) {
      (void)image;
      const auto v = StoredBytes(id, FieldByName(key_fields));
      std::int32_t stored;
      std::memcpy(&stored, v.data(), 4);
      if (stored != key_values.ToInt64()) continue;
      const auto name = StoredBytes(id, FieldByName(result_fields));
      return Variant::FromString(std::string(reinterpret_cast<const char*>(name.data())));
    }
    return Variant::Null();
  }
  std::vector<std::string> calls;
};

// The detail: (ID autoinc, Name string(10), V integer) plus the lookup
// field "VName" = names.Name where names.V = V.
Field& AddVName(FakeDataSet& ds, DataSet* names) {
  // The detail's V is paired with names' V and answers names' Name, all set before opening. Adding
  // a lookup field to an open dataset throws, as the settings test checks.
  DefineDefault(ds);
  Field& f = ds.AddLookupField("VName", ftString, 10);
  f.SetLookupDataSet(names);
  f.SetKeyFields("V");
  f.SetLookupKeyFields("V");
  f.SetLookupResultField("Name");
  return f;
}

TEST(DataSetLookupFieldTest, ValueFollowsTheKeyOfEachRecord) {
  NamesByV names;
  Fill(names, {1, 2});
  FakeDataSet ds;
  Field& vname = AddVName(ds, &names);
  EXPECT_TRUE(vname.Lookup());
  EXPECT_EQ(vname.FieldKind(), TFieldKind::fkLookup);
  // The detail gets rows with V 2, 1 and 7. No names row has V 7, so the third row's lookup is
  // expected to be null.
  Fill(ds, {2, 1, 7});
  const std::vector<std::pair<int, Variant>> expected = {
      {2, Variant::FromString("r2")}, {1, Variant::FromString("r1")}, {7, Variant::Null()}};
  for (const auto& [v, name] : expected) {
    SCOPED_TRACE(v);
    ASSERT_FALSE(ds.Eof());
    EXPECT_EQ(ds.FieldByName("V").AsInteger(), v);
    EXPECT_EQ(vname.IsNull(), name.IsNull());
    if (!name.IsNull()) {
      EXPECT_EQ(vname.AsString(), name.ToAnsiString());
    }
    ds.Next();
  }
  // A changed key is looked up again at once.
  ds.First();
  // Editing V to 1 must change VName at once. Cancel then restores the buffer, so VName reads r2
  // again.
  ds.Edit();
  ds.FieldByName("V").SetAsInteger(1);
  EXPECT_EQ(vname.AsString(), "r1");
  ds.Cancel();
  EXPECT_EQ(vname.AsString(), "r2");
  // The log must show a lookup by key 2.
  EXPECT_NE(std::find(names.calls.begin(), names.calls.end(), "V=2->Name"), names.calls.end());
}

TEST(DataSetLookupFieldTest, ClosedLookupDataSetGivesNull) {
  NamesByV names;
  Fill(names, {1});
  FakeDataSet ds;
  Field& vname = AddVName(ds, &names);
  Fill(ds, {1});
  EXPECT_EQ(vname.AsString(), "r1");
  // Once names is closed, Refresh recomputes the field, which turns null instead of keeping the
  // old r1.
  names.Close();
  ds.Refresh();
  EXPECT_TRUE(vname.IsNull());
}

// Every spoiled setting must stop Open with its own message. Two lookup keys against one key field
// counts as incomplete, not as a missing field.
TEST(DataSetLookupFieldTest, OpeningChecksTheSettings) {
  struct Case {
    const char* name;
    std::function<void(Field&)> spoil;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no dataset", [](Field& f) { f.SetLookupDataSet(nullptr); },
       "Lookup information for field 'VName' is incomplete"},
      {"no key fields", [](Field& f) { f.SetKeyFields(""); },
       "Lookup information for field 'VName' is incomplete"},
      {"no lookup keys", [](Field& f) { f.SetLookupKeyFields(""); },
       "Lookup information for field 'VName' is incomplete"},
      {"no result", [](Field& f) { f.SetLookupResultField(""); },
       "Lookup information for field 'VName' is incomplete"},
      {"unknown key field", [](Field& f) { f.SetKeyFields("Nope"); }, "Field 'Nope' not found"},
      {"unknown lookup key", [](Field& f) { f.SetLookupKeyFields("Gone"); },
       "Field 'Gone' not found"},
      {"unknown result", [](Field& f) { f.SetLookupResultField("Absent"); },
       "Field 'Absent' not found"},
      {"key counts differ", [](Field& f) { f.SetLookupKeyFields("V;ID"); },
       "Lookup information for field 'VName' is incomplete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh datasets are built for each case, so one spoiled setting cannot carry over into the
    // next.
    NamesByV names;
    DefineDefault(names);
    FakeDataSet ds;
    Field& vname = AddVName(ds, &names);
    c.spoil(vname);
    try {
      ds.Open();
      ADD_FAILURE() << "opened";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
    // A failed Open must leave the detail closed with no record buffer left allocated.
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.live_buffers, 0);
  }
}

TEST(DataSetLookupFieldTest, OpeningOpensTheLookupDataSet) {
  NamesByV names;
  DefineDefault(names);
  FakeDataSet ds;
  AddVName(ds, &names);
  // names was only defined, not opened, so this checks that opening the detail opens it too.
  ds.Open();
  EXPECT_TRUE(names.Active());
}

TEST(DataSetLookupFieldTest, SettingsAreRefusedWhileOpenAndForTheOwnDataSet) {
  NamesByV names;
  Fill(names, {1});
  FakeDataSet ds;
  Field& vname = AddVName(ds, &names);
  try {
    // Pointing the field at its own dataset is refused and must leave the earlier lookup dataset
    // in place.
    vname.SetLookupDataSet(&ds);
    ADD_FAILURE() << "accepted its own dataset";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Circular datalinks are not allowed");
  }
  EXPECT_EQ(vname.LookupDataSet(), &names);
  // From here on the detail is open, and every settings change and every new lookup field must
  // throw.
  Fill(ds, {1});
  EXPECT_THROW(vname.SetKeyFields("ID"), EDatabaseError);
  EXPECT_THROW(vname.SetLookupKeyFields("ID"), EDatabaseError);
  EXPECT_THROW(vname.SetLookupResultField("V"), EDatabaseError);
  EXPECT_THROW(vname.SetLookupDataSet(nullptr), EDatabaseError);
  EXPECT_THROW(ds.AddLookupField("More", ftString, 5), EDatabaseError);
}

TEST(DataSetLookupFieldTest, FreedLookupDataSetIsForgotten) {
  auto names = std::make_unique<NamesByV>();
  Fill(*names, {1});
  FakeDataSet ds;
  Field& vname = AddVName(ds, names.get());
  Fill(ds, {1});
  EXPECT_EQ(vname.AsString(), "r1");
  // Destroying names must clear the field's link to it, so Refresh gives null rather than reading
  // a freed dataset.
  names.reset();
  EXPECT_EQ(vname.LookupDataSet(), nullptr);
  ds.Refresh();
  EXPECT_TRUE(vname.IsNull());
}

TEST(DataSetLookupFieldTest, FieldValuesAndHasFieldsOfOneOrSeveralFields) {
  FakeDataSet ds;
  Fill(ds, {4});
  EXPECT_EQ(ds.FieldValues("V").ToInt64(), 4);
  // Spaces around ";" are ignored, and a list gives an array in the listed order.
  const Variant both = ds.FieldValues("Name; V");
  ASSERT_TRUE(both.IsArray());
  ASSERT_EQ(both.Items().size(), 2u);
  EXPECT_EQ(both.Items()[0].ToAnsiString(), "r4");
  EXPECT_EQ(both.Items()[1].ToInt64(), 4);
  EXPECT_THROW(ds.FieldValues("Nope"), EDatabaseError);
  // The same list, asked without raising.
  EXPECT_TRUE(ds.HasFields("Name; V"));
  // Empty entries are skipped and an empty list is true. HasFields answers false where FieldValues
  // would throw.
  EXPECT_TRUE(ds.HasFields(" ;ID;"));
  EXPECT_TRUE(ds.HasFields(""));
  EXPECT_FALSE(ds.HasFields("Name;Nope"));
}

}  // namespace
}  // namespace platform::test
