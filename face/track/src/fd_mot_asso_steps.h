// The solver's separate steps over its buffers (n the padded side of the current problem).
// Each returns 1 and, where it continues, the number of the next step.
#pragma once

#include "fd_mot_asso.h"

extern "C" {
uint32_t MOT_asso_cost_init(MOT_ASSO_HANDLE* h, const float* cost, int rows, int cols, int n);
uint32_t MOT_asso_step_one(MOT_ASSO_HANDLE* h, int n, int* next);
uint32_t MOT_asso_step_two(MOT_ASSO_HANDLE* h, int n, int* next);
uint32_t MOT_asso_step_three(MOT_ASSO_HANDLE* h, int n, int* next);
uint32_t MOT_asso_step_four(MOT_ASSO_HANDLE* h, int n, int* next, int* pathRow0, int* pathCol0);
uint32_t MOT_asso_step_five(MOT_ASSO_HANDLE* h, int n, int* next, int pathRow0, int pathCol0);
uint32_t MOT_asso_step_six(MOT_ASSO_HANDLE* h, int n, int* next);
uint32_t MOT_asso_find_a_zero(MOT_ASSO_HANDLE* h, int n, int* row, int* col);
int MOT_asso_star_in_row(MOT_ASSO_HANDLE* h, int n, int row);
int MOT_asso_find_star_in_row(MOT_ASSO_HANDLE* h, int n, int row);
int MOT_asso_find_star_in_col(MOT_ASSO_HANDLE* h, int n, int col);
int MOT_asso_find_prime_in_row(MOT_ASSO_HANDLE* h, int n, int row);
uint32_t MOT_asso_augment_path(MOT_ASSO_HANDLE* h, int n, int count);
uint32_t MOT_asso_clear_covers(MOT_ASSO_HANDLE* h, int n);
uint32_t MOT_asso_erase_primes(MOT_ASSO_HANDLE* h, int n);
uint32_t MOT_asso_find_smallest(MOT_ASSO_HANDLE* h, int n, float* smallest);
uint32_t MOT_asso_mask_clip(MOT_ASSO_HANDLE* h, int n, int rows, int cols, int32_t* result);
}
