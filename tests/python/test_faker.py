"""The Faker provider: addresses that never repeat within a Faker instance, the same sequence
for the same seed_instance."""

import pytest
from faker import Faker

import corvane.faker


def faker_with(provider, seed):
    fake = Faker()
    fake.add_provider(provider)
    fake.seed_instance(seed)
    return fake


def draw(fake, n):
    return [fake.corvane_email() for _ in range(n)]


def test_the_same_seed_gives_the_same_sequence_over_several_blocks():
    # Blocks of 1,000, 1,000, 2,000 and 4,000.
    n = 5_000
    first = draw(faker_with(corvane.faker.Provider, 4), n)
    assert first == draw(faker_with(corvane.faker.Provider, 4), n)
    assert first != draw(faker_with(corvane.faker.Provider, 5), n)
    assert len({a.casefold() for a in first}) == n


class OneNameOneDomain(corvane.faker.Provider):
    # Few addresses to go round: later blocks collide with earlier ones unless excluded.
    corvane_options = {"names": ["Ann Lee"], "domains": ["example.org"]}


def test_no_address_repeats_within_an_instance_even_from_a_tiny_list():
    addresses = draw(faker_with(OneNameOneDomain, 1), 9_000)
    assert len({a.casefold() for a in addresses}) == len(addresses)
    assert all(a.endswith("@example.org") for a in addresses)


class Reserved(corvane.faker.Provider):
    corvane_options = {"reserved_domains": True, "ascii": True}


def test_options_of_a_subclass_apply():
    addresses = draw(faker_with(Reserved, 2), 1_500)
    assert all(a.isascii() for a in addresses)
    # The domains reserved for testing and documentation (RFC 2606 and 6761).
    domains = {a.rsplit("@", 1)[1] for a in addresses}
    assert all(d.split(".")[-1] in ("example", "test", "invalid", "localhost") or
               d.endswith(("example.com", "example.net", "example.org")) for d in domains), domains


def test_instances_draw_apart_and_from_their_own_random():
    fake = faker_with(corvane.faker.Provider, 6)
    fake.random.random()  # another provider's draw before the first address moves the seed
    moved = draw(fake, 10)
    assert moved != draw(faker_with(corvane.faker.Provider, 6), 10)
    # Other providers keep working beside it.
    assert "@" in fake.email() and fake.name()


def test_bad_options_raise_on_first_use():
    class Bad(corvane.faker.Provider):
        corvane_options = {"min_length": -1}

    with pytest.raises(ValueError, match="--min-length"):
        faker_with(Bad, 1).corvane_email()
