#include "term.hpp"
