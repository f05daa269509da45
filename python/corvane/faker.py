"""A Faker provider of corvane's addresses, which never repeat within the Faker instance.

    >>> from faker import Faker
    >>> import corvane.faker
    >>> fake = Faker()
    >>> fake.add_provider(corvane.faker.Provider)
    >>> fake.seed_instance(4)
    >>> fake.corvane_email()

The addresses come in blocks from seeded corvane runs: the first run's seed is drawn from the
instance's own random generator on first use, so the same seed_instance(n) (and the same
calls before the first address) gives the same sequence. Each later block is a run as large
as all the blocks before it together, with the next seed of the sequence, excluding every
address already given, so none repeats (ignoring case) however many are drawn. The provider
holds the addresses it has given (about 80 bytes each) to exclude them.

Options of corvane.emails() (names, domains, ascii, reserved_domains, ...) go in a subclass:

    >>> class TestAddresses(corvane.faker.Provider):
    ...     corvane_options = {"reserved_domains": True, "ascii": True}
"""

from faker.providers import BaseProvider

import corvane

# The first block's size: small, so that a few addresses cost little.
FIRST_BLOCK = 1000
# Seeds of the blocks after the first: the first seed plus multiples of this odd constant
# (2^64 divided by the golden ratio), so that blocks never share a seed.
_SEED_STEP = 0x9E3779B97F4A7C15
_UINT64 = 1 << 64


class _Sequence:
    """One provider's addresses, block after block."""

    def __init__(self, seed, options):
        self._seed = seed
        self._options = dict(options)
        self._excluded = corvane._excluded(self._options.pop("exclude", None))
        self._given = []
        self._block = []
        self._at = 0
        self._blocks = 0

    def next(self):
        if self._at == len(self._block):
            self._given.extend(self._block)
            seed = (self._seed + self._blocks * _SEED_STEP) % _UINT64
            self._block = corvane.emails(max(FIRST_BLOCK, len(self._given)), seed=seed,
                                         exclude=self._excluded + self._given, **self._options)
            self._blocks += 1
            self._at = 0
        address = self._block[self._at]
        self._at += 1
        return address


class Provider(BaseProvider):
    """corvane_email(): unique e-mail addresses from corvane's names and domains."""

    #: Arguments of corvane.emails() for this provider's addresses (but count and seed).
    corvane_options = {}

    def __init__(self, generator):
        super().__init__(generator)
        self._corvane_sequence = None

    def corvane_email(self):
        """An e-mail address that no earlier call on this Faker instance gave."""
        if self._corvane_sequence is None:
            seed = self.generator.random.getrandbits(64)
            self._corvane_sequence = _Sequence(seed, self.corvane_options)
        return self._corvane_sequence.next()
