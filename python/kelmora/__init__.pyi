# Type hints for kelmora. Answer's fields are the library's (kelmora.FIELDS); a later library
# adds fields at the end, which reach Python at run time before they reach these hints.
import os
from typing import Any, Dict, Iterable, List, NamedTuple, Tuple

import numpy as np
import pandas as pd


__version__: str
DATA_VERSION: str
DATA_SOURCE: str
LIBRARY_VERSION: str
FIELDS: Tuple[str, ...]

class Answer(NamedTuple):
    status: str  # "found", "invalid" or "unknown"
    reason: str  # why invalid; "prefix not in the data" when unknown
    number: str  # the number read, in one form; "" when invalid
    carrier: str
    card_type: str
    province: str
    city: str
    postal_code: str
    area_code: str
    kind: str  # "mobile", "fixed_line", "toll_free", "shared_cost", "emergency", ...
    name: str  # a service number's name
    country_code: str  # a number abroad's calling code
    country: str
    extension: str  # a landline's or 400/800 number's extension
    source: str  # "data" or "correction"; "" when invalid
    def _asdict(self) -> Dict[str, str]: ...

def lookup(text: str) -> Answer: ...
def lookup_many(texts: Iterable[str] | pd.Series | np.ndarray) -> List[Answer]: ...
def attribute(texts: pd.Series | pd.Index | np.ndarray | Iterable[Any],
              prefix: str = ...) -> pd.DataFrame: ...
def load_corrections(path: str | bytes | os.PathLike[str] | None) -> int: ...
