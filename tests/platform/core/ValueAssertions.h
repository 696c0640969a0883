/*
 * Compares two values more strictly than their own equality does, for tests that need a round trip
 * to keep types as well as contents. The comparison walks arrays and dictionaries recursively and
 * stops at the first difference. The path grows on the way down, so a failure names the place, for
 * example root.Tags[1].
 */
#pragma once

#include "Array.h"
#include "Dictionary.h"
#include "Value.h"

#include <QDateTime>
#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace tunelo::test {

// Value::operator== lets 1, 1.0 and true be equal; a round trip must keep the type too, and
// reals their exact bits (so -0.0 and NaN are told apart).
inline ::testing::AssertionResult identical(const Value &a, const Value &b, const QString &path = QStringLiteral("root"))
{
    const auto failure = [&](const char *what) {
        return ::testing::AssertionFailure() << what << " differs at " << path.toStdString();
    };
    // Checked first, so the cases below may convert both sides by the type of one.
    if (a.type() != b.type())
        return failure("type");
    switch (a.type()) {
    case Value::Type::Real: {
        const double x = a.toReal();
        const double y = b.toReal();
        // Comparing bits separates -0.0 from 0.0, which == would call equal. Two NaNs pass
        // whatever their payload bits are.
        if (std::memcmp(&x, &y, sizeof x) != 0 && !(std::isnan(x) && std::isnan(y)))
            return failure("real");
        return ::testing::AssertionSuccess();
    }
    case Value::Type::Date:
        // Compares the instant in milliseconds, so the time zones the two dates are expressed in
        // do not matter.
        return a.toDate().toMSecsSinceEpoch() == b.toDate().toMSecsSinceEpoch() ? ::testing::AssertionSuccess()
                                                                                : failure("date");
    case Value::Type::Array: {
        const ArrayPtr x = a.toArray();
        const ArrayPtr y = b.toArray();
        if (x->size() != y->size())
            return failure("array size");
        for (qsizetype i = 0; i < x->size(); ++i)
            if (auto result = identical(x->at(i), y->at(i), path + QStringLiteral("[%1]").arg(i)); !result)
                return result;
        return ::testing::AssertionSuccess();
    }
    case Value::Type::Dictionary: {
        const DictionaryPtr x = a.toDictionary();
        const DictionaryPtr y = b.toDictionary();
        // Equal key lists guarantee that the lookup of each key in y below finds an entry to
        // dereference.
        if (x->keys() != y->keys())
            return failure("key set");
        for (const auto &[key, value] : *x)
            if (auto result = identical(value, *y->find(key), path + QLatin1Char('.') + key); !result)
                return result;
        return ::testing::AssertionSuccess();
    }
    default:
        return a == b ? ::testing::AssertionSuccess() : failure("value");
    }
}

} // namespace tunelo::test
