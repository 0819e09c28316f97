# Type hints for kelmora. Answer's fields are the library's (kelmora.FIELDS); a later library
# adds fields at the end, which reach Python at run time before they reach these hints.
from typing import Any, Dict, Iterable, List, NamedTuple, Tuple

import numpy as np
import pandas as pd


__version__: str
LIBRARY_VERSION: str
FIELDS: Tuple[str, ...]

class Answer(NamedTuple):
    status: str  # "found", "invalid" or "unknown"
    reason: str
    number: str
    carrier: str
    card_type: str
    province: str
    city: str
    postal_code: str
    area_code: str
    def _asdict(self) -> Dict[str, str]: ...

def lookup(text: str) -> Answer: ...
def lookup_many(texts: Iterable[str]) -> List[Answer]: ...
def attribute(texts: pd.Series | pd.Index | np.ndarray | Iterable[Any]) -> pd.DataFrame: ...
