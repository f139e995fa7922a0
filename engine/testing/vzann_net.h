// Engine test support: a model and an instance of it made through the engine interface, for one
// 8-bit input of the given shape. `place(size)` gives the memory of the blob copy, the model and
// both instance tables (platform blocks in the tests that reach the DSP).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "vzann.h"

template <typename Place>
void* createVzannNet(const std::vector<uint8_t>& bytes, const uint32_t (&shape)[4], Place&& place)
{
    uint8_t* blob = place(static_cast<uint32_t>(bytes.size()));
    std::memcpy(blob, bytes.data(), bytes.size());
    VZANN_MODEL_PARAM modelParam{0, static_cast<uint32_t>(bytes.size()), blob, {}};
    MEM_TAB modelTab{};
    if (VZANN_GetModelMemSize(&modelParam, &modelTab) != VZANN_OK) {
        ADD_FAILURE() << "VZANN_GetModelMemSize refused the model";
        return nullptr;
    }
    modelTab.base = place(modelTab.size);
    VZANN_MODEL* model = nullptr;
    if (VZANN_CreateModel(&modelParam, &modelTab, &model) != VZANN_OK) {
        ADD_FAILURE() << "VZANN_CreateModel refused the model";
        return nullptr;
    }
    VZANN_CREATE_PARAM param{};
    param.inputCount = 1;
    std::memcpy(param.inputs[0].blob.shape, shape, sizeof shape);
    param.inputs[0].blob.dataType = VZANN_DT_U8;
    param.extCount = 1;
    param.ext[0] = {0, model};
    MEM_TAB tab[2] = {};
    if (VZANN_GetMemSize(&param, tab) != VZANN_OK) {
        ADD_FAILURE() << "VZANN_GetMemSize refused the instance";
        return nullptr;
    }
    tab[0].base = place(tab[0].size);
    tab[1].base = place(tab[1].size);
    void* handle = nullptr;
    if (VZANN_Create(&param, tab, &handle) != VZANN_OK) {
        ADD_FAILURE() << "VZANN_Create refused the instance";
        return nullptr;
    }
    return handle;
}
