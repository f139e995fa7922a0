// Rule replay of scene_replay (--rules): argv[0] is the option itself, then SCENES_FILE
// SCENE_NAME [--track]. Returns the program's exit code.
#pragma once

int rule_replay(int argc, char** argv);
