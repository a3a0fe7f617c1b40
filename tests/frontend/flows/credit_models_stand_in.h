// Every character's letter model present for tests without the game's
// content: the letters are laid out and shot as in the game (their drawing
// is not exercised). Restores the models on destruction.
#pragma once
#include "frontend/flows/credits_letters.h"

struct CreditModelsStandIn {
  CreditLetterModels saved = g_fe_credit_models;
  uint8_t model[1] = {0};
  CreditModelsStandIn() {
    for (const uint8_t*& m : g_fe_credit_models.models) m = model;
    g_fe_credit_models.count = kCreditLastCode - kCreditFirstCode + 1;
  }
  ~CreditModelsStandIn() { g_fe_credit_models = saved; }
};
