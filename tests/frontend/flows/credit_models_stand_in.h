// Every character's letter model present for tests without the game's
// content: the letters are laid out and shot as in the game (their drawing
// is not exercised). Each has the hit box the game's letters have, written
// by the model tool. Restores the models on destruction.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/math/shape_check.h"
#include "frontend/flows/credits/letters.h"
#include "tools/model_builder/model_builder.h"

// The letters' hit box in their model's space: the cell of a capital.
constexpr const char* kCreditStandInBox = "-0.975 0 -0.3 0.975 2.7 0.3";
constexpr float kCreditStandInFront = 0.3f;  // the box's face toward the ship

struct CreditModelsStandIn {
  CreditLetterModels saved = g_fe_credit_models;
  uint8_t model[1] = {0};
  std::vector<Vec4> block;
  CreditModelsStandIn() {
    std::vector<model_builder::Model> models;
    std::string error;
    const std::string text = std::string("model s\nnode n\nshape box ") + kCreditStandInBox + "\nend\n";
    Bytes bytes;
    CollisionShapeList list{};
    if (model_builder::parse_models(text, "stand_in.model", &models, &error) &&
        model_builder::shape_block_write(models[0].shapes, &bytes, &error)) {
      block.resize(bytes.size() / sizeof(Vec4) + 1);
      std::memcpy(block.data(), bytes.data(), bytes.size());
      EXPECT_EQ(core_check_shape_block(reinterpret_cast<const uint8_t*>(block.data()), bytes.size(), &list), kShapeBlockOk);
    }
    EXPECT_TRUE(error.empty()) << error;
    for (uint32_t k = 0; k < kCreditCodes; ++k) {
      g_fe_credit_models.models[k] = model;
      g_fe_credit_models.shapes[k] = list;
      g_fe_credit_models.has_items[k] = false;
    }
    g_fe_credit_models.count = kCreditCodes;
  }
  ~CreditModelsStandIn() { g_fe_credit_models = saved; }
};
