// Model kit: the scene plugin's models. Its detector folder holds two packages (model sets 0 and
// 1), both the colour-square detector: a blue square is a pedestrian (class value 1), a red one
// a vehicle (class value 2), each class in a list of its own.
#pragma once

#include <string>

namespace modelkit {

// Writes both detector packages into FOLDER/model/ped/FRCNN/ under the plugin's file names
// (creating the folders). Empty on success, else what failed.
std::string writePedModels(const std::string& folder);

} // namespace modelkit
