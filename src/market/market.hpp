// market: the market data and the views of it. It owns the feed's message
// records and their decoding (rows.hpp), the one table of a symbol's fields
// that everything naming a field reads (fields.hpp), the symbol table laid
// out for scanning and the header's figures over it (table.hpp), the one
// shared state record `AppState` (its market data and its view state, one
// lock) with `apply_feed_message`, the only way feed data enters it
// (state.hpp), the one list of tabs and the tab views with what is kept of
// them per data version (views.hpp), and the trader's own view of the rows:
// filter expressions, sort choices and scans (scan.hpp).
// It knows nothing of the screen, the transports, recordings or alerts:
// whatever watches the feed does so on the feed's side, before a text gets here.
#pragma once

#include "fields.hpp"
#include "rows.hpp"
#include "scan.hpp"
#include "state.hpp"
#include "table.hpp"
#include "views.hpp"
