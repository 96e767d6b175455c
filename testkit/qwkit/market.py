"""Feed rows and the scripted market the end-to-end tests serve.

`row` makes one feed row in object form. The scripted market (SYMBOLS,
AFTER_HOURS, MESSAGES) is chosen so that every figure on the screen is
known in advance: distinct volumes, changes and dollar volumes (no ties in
the orders the tests read), four sectors, four high-of-day breakers, one row
without a price, and more rows than the default row limit; the texts below
it are what the screen shows for it. Larger seeded markets come from the
simulator (qwkit.sim; the C++ side: testkit/seeded_market.hpp)."""

import json


def row(sym, name, last, chg, vol, dvol, hodc=0, sector=None, rvol=None, gap=None, hod=None,
        tc=100, vpm=1000, float_shares=None, mcap=None):
    return {"sym": sym, "name": name, "last": last, "chg": chg, "vol": vol, "rvol": rvol,
            "float": float_shares, "gap": gap, "hod": hod if hod is not None else last, "hodc": hodc,
            "dvol": dvol, "mcap": mcap, "sector": sector, "tc": tc, "vpm": vpm}


LEADERS = [
    row("ZETA", "Zeta Energy Corp", 12.5, -4.0, 9_000_000, 112_500_000.0, sector="Energy",
        rvol=3.2, gap=-2.0, hod=13.1, tc=500, vpm=20_000),
    row("ALFA", "Alfa Semiconductors", 48.2, 6.5, 8_000_000, 385_600_000.0, hodc=7,
        sector="Technology", rvol=2.5, gap=3.0, tc=900, vpm=30_000),
    row("BRVO", "Bravo Biotech", 3.15, 2.0, 7_000_000, 22_050_000.0, hodc=4, sector="Healthcare"),
    row("CHRL", "Charlie Motors", 25.0, -1.0, 6_000_000, 150_000_000.0, hodc=2, sector="Energy"),
    row("DLTA", "Delta Software", 0.85, 1.5, 5_000_000, 4_250_000.0, hodc=1, sector="Technology"),
    # No price: left out of the symbol count, the views and the dollar
    # leaders, although its change still counts as an advance.
    row("PENY", "Penny Shell", 0.0, 5.0, 99_000_000, 999_000_000.0),
]


def filler(i):
    # 20 small gainers, 10 small losers, 20 unchanged, 4 without a change.
    chg = 0.5 if i < 20 else -0.5 if i < 30 else 0.0 if i < 50 else None
    last = round(2.0 + i * 0.05, 2)
    vol = 4_900_000 - i * 50_000
    return row(f"F{i:02d}", f"Filler Co {i}", last, chg, vol, float(round(last * vol)),
               sector="Utilities" if i < 2 else None)


SYMBOLS = LEADERS + [filler(i) for i in range(54)]

# Sent in this order on purpose: the view keeps the feed's order.
AFTER_HOURS = [
    {"sym": "NITE", "name": "Night Owl Inc", "last": 5.5, "prev": 5.0, "chg": 10.0,
     "vol": 120_000, "dvol": 660_000.0},
    {"sym": "OWLS", "name": "Owls Holdings", "last": 2.25, "prev": 2.0, "chg": 12.5,
     "vol": 80_000, "dvol": 180_000.0},
    {"sym": "LATE", "name": "Late Bloomers", "last": 0.0, "prev": 1.0, "chg": -3.0,
     "vol": 500, "dvol": 0.0},
]

MESSAGES = [
    json.dumps({"type": "snapshot", "symbols": SYMBOLS}),
    json.dumps({"type": "afterhours", "symbols": AFTER_HOURS}),
]

# What the screen shows for this market.
STATUS_CONNECTED = "● Connected  │  59 symbols  │  ▲ 24  ▼ 12  ─ 23"
STATUS_DISCONNECTED = "● Disconnected  │  59 symbols  │  ▲ 24  ▼ 12  ─ 23"
SECTORS = "Sectors:  Technology +4.0%  ·  Energy -2.5%  ·  Healthcare +2.0%"
LEADERS_LINE = "$ Leaders:  ALFA $385.6M  ·  CHRL $150.0M  ·  ZETA $112.5M"
HOD_LINE = "HOD Breaks:  4 symbols  ·  Top: ALFA 7x  BRVO 4x  CHRL 2x"
VOLUME_ORDER = ["ZETA", "ALFA", "BRVO", "CHRL", "DLTA"] + [f"F{i:02d}" for i in range(54)]
