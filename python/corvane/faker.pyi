from typing import Any, ClassVar

from faker.providers import BaseProvider

FIRST_BLOCK: int

class Provider(BaseProvider):
    corvane_options: ClassVar[dict[str, Any]]
    def corvane_email(self) -> str: ...
