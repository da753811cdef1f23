// Checks an operator's tests share. The registration check: while its module
// is loaded the class is in ClassRegistry with the twelve pairs its table row
// gives, and unloading the module removes it. The panel's image input and
// output. The record check: a saved record starts with the class id and ends
// with the standard trailer.
//
//   fxtest::ExpectRegisteredAs("GlintOp", fx::OperatorInfoFor("GlintPlugIn"), 0x80010071u,
//                              {.name = "Glint", .short_name = "Gln", .package = "Tray1", .order_code = 0x01010108u});
//
// Header only: it needs GoogleTest and the frame, which HostTesting does not
// link.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/registration.h"
#include "host/registry.h"
#include "host/tags.h"
#include "host/testing/harness.h"

namespace fxtest {

// The table row's fields a test pins; those left unset are not checked.
struct ExpectedRow {
  const char* name = nullptr;
  const char* short_name = nullptr;
  const char* description = nullptr;
  const char* package = nullptr;
  std::optional<std::uint32_t> order_code;
};

// Loads module and checks the class info.registry_id: found, its tags equal to
// fx::RegistrationTags(info, its factory), its class id (the entry's and the
// row's), the fields of row; then unloads the module and checks the class is
// gone.
inline void ExpectRegisteredAs(const std::string& module, const fx::OperatorInfo& info, std::uint32_t class_id,
                               const ExpectedRow& row = {}) {
  SCOPED_TRACE(std::string("registration of ") + info.registry_id + " by " + module);
  {
    PlugIn loaded(module);
    const Registry* entry = ClassRegistry.Find(info.registry_id);
    ASSERT_NE(entry, nullptr);
    const OperatorFactory* factory = entry->Tags().Get<OperatorFactory>(RegFactory.code);
    ASSERT_TRUE(factory && *factory);
    EXPECT_EQ(entry->Tags(), fx::RegistrationTags(info, *factory));
    EXPECT_EQ(entry->ClassId(), class_id);
    EXPECT_EQ(info.class_id, class_id);
    if (row.name) {
      EXPECT_STREQ(info.name, row.name);
    }
    if (row.short_name) {
      EXPECT_STREQ(info.short_name, row.short_name);
    }
    if (row.description) {
      EXPECT_STREQ(info.description, row.description);
    }
    if (row.package) {
      EXPECT_STREQ(info.package, row.package);
    }
    if (row.order_code) {
      EXPECT_EQ(info.order_code, *row.order_code);
    }
  }
  EXPECT_EQ(ClassRegistry.Find(info.registry_id), nullptr);
}

// The registration pinned pair by pair: while module is loaded the class
// class_name is registered with class id class_id and twelve pairs, of which
// the last nine (from RegClassId on) are last_nine.
inline void ExpectRegisteredWithPairs(const std::string& module, const char* class_name, std::uint32_t class_id,
                                      const std::vector<Tag>& last_nine) {
  SCOPED_TRACE(std::string("registration of ") + class_name + " by " + module);
  PlugIn loaded(module);
  const Registry* entry = ClassRegistry.Find(class_name);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->ClassId(), class_id);
  const std::vector<Tag>& tags = entry->Tags().Entries();
  ASSERT_EQ(tags.size(), 12u);
  EXPECT_EQ(std::vector<Tag>(tags.begin() + 3, tags.end()), last_nine);
}

// The panel's last input is the image input_label (id 0x01706EC9, ImageType)
// and the operator has one output, output_label (id 0x017475CF). Any other
// number of outputs stops the check with a fatal failure: call it inside
// ASSERT_NO_FATAL_FAILURE where the test goes on.
inline void ExpectImageInputAndOutput(const Operator& op, const char* input_label, const char* output_label) {
  const Input& image = *op.Inputs().back();
  EXPECT_EQ(image.Label(), input_label);
  EXPECT_EQ(image.Id(), 0x01706EC9u);
  EXPECT_EQ(image.Type(), ImageType);
  ASSERT_EQ(op.Outputs().size(), 1u);
  EXPECT_EQ(op.Outputs()[0]->Label(), output_label);
  EXPECT_EQ(op.Outputs()[0]->Id(), 0x017475CFu);
}

// A saved record of the class class_id: at least 12 bytes, the class id
// (least significant byte first) at the start and 0, 0, 0, 0, 'E', 'n', 'd',
// 'C' at the end. A record too short stops the check with a fatal failure:
// call it inside ASSERT_NO_FATAL_FAILURE to stop the test there too.
inline void ExpectRecordLayout(const std::vector<std::uint8_t>& record, std::uint32_t class_id) {
  using ::testing::ElementsAre;
  ASSERT_GE(record.size(), 12u);
  EXPECT_THAT(std::vector<std::uint8_t>(record.begin(), record.begin() + 4),
              ElementsAre(std::uint8_t(class_id), std::uint8_t(class_id >> 8), std::uint8_t(class_id >> 16),
                          std::uint8_t(class_id >> 24)));
  EXPECT_THAT(std::vector<std::uint8_t>(record.end() - 8, record.end()), ElementsAre(0, 0, 0, 0, 'E', 'n', 'd', 'C'));
}

}  // namespace fxtest
