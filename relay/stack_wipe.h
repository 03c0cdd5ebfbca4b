// SPDX-License-Identifier: MIT
// The wipe of the stack that a run's finished calls leave behind.
#pragma once

namespace belquin {

// Overwrites the stack below the caller, where the functions it called
// kept their frames: glibc's snprintf measures the result line (under -i,
// with the secrets) through a buffer on the stack. Call it last, from main.
void wipe_stack_of_finished_calls();

}  // namespace belquin
