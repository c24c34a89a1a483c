// The emulated array: one model of everything a dual-controller array holds, kept in one store
// outside every stand-in host and changed only inside a transaction.
//
// Every answer the array gives (INQUIRY data, vital product data, mode pages, buffers) is
// generated from this model (array_pages), so that a MODE SELECT or a WRITE BUFFER changes what
// every later read shows, through both controllers and on every host attached to the array.
//
//   array_model.h   the model and its checks
//   description.h   the description language the state file and the stand-in tool use
//   array_store.h   the store of each array and its transactions
#pragma once

#include "standin/emu/array_model.h"
#include "standin/emu/array_store.h"
#include "standin/emu/description.h"
