/*
 * Stores and converts dynamically typed property-list values, and lays the text of several strings
 * into one shared buffer. A one-byte tag decides how the second word of a value is read: as a
 * number, a date built in place, a counted Qt buffer, an unowned pointer or a counted holder.
 * Constructors set tag and word together, copying takes one more reference, moving hands the
 * reference over, and release gives it back. Accessors switch on the same tag, so a new tag has to
 * be handled in copying, releasing and type() alike. StringPack writes the buffer, tag and packed
 * length of a value directly.
 */
#include "Value.h"

#include "Array.h"
#include "Dictionary.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace tunelo {

static_assert(sizeof(QDateTime) == 8, "a date is kept inside the value");
// The 8-bit tag and the 56-bit length share the first word, and the union fills the second.
static_assert(sizeof(Value) == 16, "a value is two words");

// One reference-counted holder per container or object put into values; copies of the value
// share it. The shared pointer inside keeps the container's identity for everyone else.
struct Value::Holder {
    // Starts at one for the value that creates the holder. There is no virtual destructor, so a
    // holder must be deleted as its exact derived type, which release() picks by the tag.
    std::atomic<int> references{1};
};

struct Value::ArrayHolder : Value::Holder {
    explicit ArrayHolder(ArrayPtr a) : array(std::move(a)) {}
    ArrayPtr array;
};

struct Value::DictionaryHolder : Value::Holder {
    explicit DictionaryHolder(DictionaryPtr d) : dictionary(std::move(d)) {}
    DictionaryPtr dictionary;
};

// The guarded pointer does not own the object and turns null when the object is destroyed. The
// value keeps its Object tag even then, so toObject() can answer null for a value whose isObject()
// is true.
struct Value::ObjectHolder : Value::Holder {
    explicit ObjectHolder(QObject *o) : object(o) {}
    QPointer<QObject> object;
};

namespace {

// Where Qt puts the first unit of a buffer it allocated. A string whose text starts elsewhere
// (room was left in front of it) is copied before it is kept, so that the header alone finds it.
template<typename T>
T *bufferStart(QArrayData *buffer)
{
    // Only the header is stored in a value, so the start of the text is worked out again from the
    // header and the element type's alignment.
    return QTypedArrayData<T>::dataStart(buffer, alignof(typename QTypedArrayData<T>::AlignmentDummy));
}

// Takes the buffer reference out of a QString or QByteArray, leaving it empty.
template<typename Container, typename T>
void take(Container &container, QArrayData *&buffer, const void *&raw, qsizetype &length, bool &shared)
{
    if (container.data_ptr().freeSpaceAtBegin() != 0)
        container = Container(container.constData(), container.size());
    auto &pointer = container.data_ptr();
    length = pointer.size;
    shared = pointer.d != nullptr;
    if (shared)
        buffer = pointer.d;
    else
        raw = pointer.ptr;
    // Clearing the pointer without dropping its reference hands that reference to the caller. The
    // container's destructor then finds no buffer to release, and the count stays right.
    pointer.d = nullptr;
    pointer.ptr = nullptr;
    pointer.size = 0;
}

template<typename Container, typename T>
Container containerOf(QArrayData *buffer, qsizetype length)
{
    // The container built below adopts a reference instead of adding one, so it has to be taken
    // first. Without it, destroying the returned copy would release the value's own reference.
    buffer->ref();
    return Container(typename Container::DataPointer(static_cast<QTypedArrayData<T> *>(buffer),
                                                     bufferStart<T>(buffer), length));
}

template<typename Container, typename T>
Container rawContainerOf(const void *raw, qsizetype length)
{
    // With a null header the container neither owns nor frees the bytes, which must therefore
    // outlive it and every value pointing at them. Changing the container copies the bytes first.
    return Container(typename Container::DataPointer(nullptr, static_cast<T *>(const_cast<void *>(raw)), length));
}

// A buffer of `units` UTF-16 units, its first unit at bufferStart.
QArrayData *allocateTextBuffer(qsizetype units, char16_t *&start)
{
    // At least one unit is requested because Qt returns no header for a capacity of zero, which
    // would be taken for a failed allocation when the text is empty.
    auto [header, data] = QTypedArrayData<char16_t>::allocate(std::max<qsizetype>(units, 1));
    if (!header)
        qBadAlloc();
    start = data;
    return header;
}

template<typename T>
void dropBuffer(QArrayData *buffer)
{
    // deref() answers false when the last reference has gone. T must be the element type the
    // buffer was allocated with; Latin-1 text therefore counts as char16_t, since its buffer comes
    // from allocateTextBuffer().
    if (!buffer->deref())
        QTypedArrayData<T>::deallocate(buffer);
}

} // namespace

// The temporary shares the caller's buffer and is then taken apart by the move constructor, so the
// text is copied only if take() finds free space in front of it.
Value::Value(const QString &string) : Value(QString(string))
{
}

Value::Value(QString &&string)
{
    qsizetype length = 0;
    bool shared = false;
    take<QString, char16_t>(string, m_buffer, m_raw, length, shared);
    m_tag = shared ? Tag::SharedString : Tag::RawString;
    // For shared text this leaves the upper 16 bits zero, which means offset 0: a string that came
    // from a QString starts at the beginning of its buffer.
    m_length = std::uint64_t(length);
}

Value Value::fromLatin1(QLatin1StringView text)
{
    char16_t *start = nullptr;
    Value value;
    // Two characters fit in one UTF-16 unit, rounded up: 5 characters need (5 + 1) / 2 = 3 units.
    // The tag is set only afterwards, so if the allocation throws, the destructor sees a null
    // value and releases nothing.
    value.m_buffer = allocateTextBuffer((text.size() + 1) / 2, start);
    if (!text.isEmpty())
        std::memcpy(start, text.data(), size_t(text.size()));
    value.m_tag = Tag::Latin1String;
    value.m_length = std::uint64_t(text.size());
    return value;
}

const char16_t *Value::sharedText() const
{
    return bufferStart<char16_t>(m_buffer) + textOffset();
}

const char *Value::latin1Text() const
{
    // The offset counts bytes here, whereas sharedText() counts UTF-16 units, so the cast to char
    // has to come before the addition.
    return reinterpret_cast<const char *>(bufferStart<char16_t>(m_buffer)) + textOffset();
}

Value::Value(const QDateTime &date) : m_tag(Tag::Date)
{
    new (m_date) QDateTime(date);
}

Value::Value(const QByteArray &data)
{
    QByteArray copy = data;
    qsizetype length = 0;
    bool shared = false;
    take<QByteArray, char>(copy, m_buffer, m_raw, length, shared);
    m_tag = shared ? Tag::SharedData : Tag::RawData;
    m_length = std::uint64_t(length);
}

Value::Value(ArrayPtr array)
{
    // A null pointer leaves the value Null, so a value tagged Array has a container behind it when
    // built. arrayPointer() is dereferenced on that assumption in isPropertyList(), operator== and
    // deepCopy().
    if (array) {
        m_holder = new ArrayHolder(std::move(array));
        m_tag = Tag::Array;
    }
}

Value::Value(DictionaryPtr dictionary)
{
    if (dictionary) {
        m_holder = new DictionaryHolder(std::move(dictionary));
        m_tag = Tag::Dictionary;
    }
}

Value Value::fromObject(QObject *object)
{
    Value value;
    if (object) {
        value.m_holder = new ObjectHolder(object);
        value.m_tag = Tag::Object;
    }
    return value;
}

Value::Value(const Value &other) noexcept
{
    copyFrom(other);
}

Value::Value(Value &&other) noexcept
{
    // Every kind of content may be moved bytewise (QDateTime is relocatable, as Qt declares it);
    // the other value then holds nothing and must not release what it held.
    std::memcpy(static_cast<void *>(this), static_cast<const void *>(&other), sizeof(Value));
    other.m_tag = Tag::Null;
    other.m_length = 0;
    other.m_integer = 0;
}

Value &Value::operator=(const Value &other) noexcept
{
    if (this != &other) {
        // The copy takes its own reference before the old content is released. This matters when
        // the source is an element of an array that only this value keeps alive: releasing first
        // would destroy the source before it was read.
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value &Value::operator=(Value &&other) noexcept
{
    if (this != &other) {
        release();
        // The move constructor overwrites all 16 bytes without looking at them, so the old content
        // has to be released before this.
        new (this) Value(std::move(other));
    }
    return *this;
}

// Takes a reference for counted content and does not release what this value held, so it may only
// be called on a value under construction.
void Value::copyFrom(const Value &other) noexcept
{
    m_tag = other.m_tag;
    m_length = other.m_length;
    switch (other.m_tag) {
    case Tag::SharedString:
    case Tag::Latin1String:
    case Tag::SharedData:
        m_buffer = other.m_buffer;
        m_buffer->ref();
        break;
    case Tag::Date:
        new (m_date) QDateTime(*std::launder(reinterpret_cast<const QDateTime *>(other.m_date)));
        break;
    case Tag::Array:
    case Tag::Dictionary:
    case Tag::Object:
        m_holder = other.m_holder;
        // Relaxed order is enough to add a reference, because the source value already keeps the
        // holder alive.
        m_holder->references.fetch_add(1, std::memory_order_relaxed);
        break;
    default:
        // Numbers, Booleans and unowned raw pointers need nothing beyond a copy of the whole word.
        m_integer = other.m_integer;
        break;
    }
}

void Value::release() noexcept
{
    switch (m_tag) {
    case Tag::SharedString:
    case Tag::Latin1String:
        dropBuffer<char16_t>(m_buffer);
        break;
    case Tag::SharedData:
        dropBuffer<char>(m_buffer);
        break;
    case Tag::Date:
        std::launder(reinterpret_cast<QDateTime *>(m_date))->~QDateTime();
        break;
    case Tag::Array:
    case Tag::Dictionary:
    case Tag::Object:
        // The thread that drops the last reference must see what other threads did before dropping
        // theirs, hence acquire and release order ahead of the delete.
        if (m_holder->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            if (m_tag == Tag::Array)
                delete static_cast<ArrayHolder *>(m_holder);
            else if (m_tag == Tag::Dictionary)
                delete static_cast<DictionaryHolder *>(m_holder);
            else
                delete static_cast<ObjectHolder *>(m_holder);
        }
        break;
    default:
        break;
    }
    // Makes a second release harmless. Length and word keep their old bits, so the caller must
    // overwrite the value or end its life.
    m_tag = Tag::Null;
}

Value::Type Value::type() const
{
    switch (m_tag) {
    case Tag::Null:
        return Type::Null;
    case Tag::SharedString:
    case Tag::RawString:
    case Tag::Latin1String:
        return Type::String;
    case Tag::Integer:
        return Type::Integer;
    case Tag::Real:
        return Type::Real;
    case Tag::Boolean:
        return Type::Boolean;
    case Tag::Date:
        return Type::Date;
    case Tag::SharedData:
    case Tag::RawData:
        return Type::Data;
    case Tag::Array:
        return Type::Array;
    case Tag::Dictionary:
        return Type::Dictionary;
    case Tag::Object:
        return Type::Object;
    }
    return Type::Null;
}

// Walks containers recursively and stops at the first null or live object: an array of 1 and a
// null value answers false as a whole, while an empty array answers true.
bool Value::isPropertyList() const
{
    switch (m_tag) {
    case Tag::Null:
    case Tag::Object:
        return false;
    case Tag::Array:
        for (const Value &element : *arrayPointer())
            if (!element.isPropertyList())
                return false;
        return true;
    case Tag::Dictionary:
        for (const auto &[key, element] : *dictionaryPointer())
            if (!element.isPropertyList())
                return false;
        return true;
    default:
        return true;
    }
}

QString Value::toString(const QString &fallback) const
{
    switch (m_tag) {
    case Tag::SharedString:
        // Text packed with others is handed out in its place in the shared buffer: Qt's own
        // strings may start past their buffer's start, and any change to the copy detaches it
        // while the buffer is shared (and once it is not, the text after it is no one's).
        m_buffer->ref();
        return QString(QString::DataPointer(static_cast<QTypedArrayData<char16_t> *>(m_buffer),
                                            const_cast<char16_t *>(sharedText()), textLength()));
    case Tag::RawString:
        return rawContainerOf<QString, char16_t>(m_raw, qsizetype(m_length));
    case Tag::Latin1String:
        // Decodes into a new string at each call, unlike the two cases above, which share or point
        // at the existing text. stringView() avoids that cost.
        return QString::fromLatin1(latin1Text(), textLength());
    default:
        return fallback;
    }
}

// The view borrows the text, so it is valid only while this value or another owner keeps the
// buffer alive.
QAnyStringView Value::stringView() const
{
    switch (m_tag) {
    case Tag::SharedString:
        return QStringView(sharedText(), textLength());
    case Tag::RawString:
        return QStringView(static_cast<const char16_t *>(m_raw), qsizetype(m_length));
    case Tag::Latin1String:
        return QLatin1StringView(latin1Text(), textLength());
    default:
        return {};
    }
}

qint64 Value::toInteger(qint64 fallback) const
{
    switch (m_tag) {
    case Tag::Integer:
        return m_integer;
    case Tag::Real: {
        const double real = m_real;
        if (!std::isfinite(real))
            return fallback;
        // Truncation toward zero, clamped, as a number's integer value reads.
        if (real >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (real <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        // Converting a double outside the 64-bit range is undefined, so the finite check and both
        // bounds must come before this cast. 2.9 gives 2 and -2.9 gives -2.
        return static_cast<qint64>(real);
    }
    case Tag::Boolean:
        return m_boolean ? 1 : 0;
    default:
        return fallback;
    }
}

double Value::toReal(double fallback) const
{
    switch (m_tag) {
    case Tag::Integer:
        return static_cast<double>(m_integer);
    case Tag::Real:
        return m_real;
    case Tag::Boolean:
        return m_boolean ? 1.0 : 0.0;
    default:
        return fallback;
    }
}

bool Value::toBool(bool fallback) const
{
    switch (m_tag) {
    case Tag::Integer:
        return m_integer != 0;
    case Tag::Real:
        return m_real != 0.0;
    case Tag::Boolean:
        return m_boolean;
    default:
        return fallback;
    }
}

QDateTime Value::toDate() const
{
    if (m_tag == Tag::Date)
        return *std::launder(reinterpret_cast<const QDateTime *>(m_date));
    return {};
}

QByteArray Value::toData() const
{
    if (m_tag == Tag::SharedData)
        return containerOf<QByteArray, char>(m_buffer, qsizetype(m_length));
    if (m_tag == Tag::RawData)
        return rawContainerOf<QByteArray, char>(m_raw, qsizetype(m_length));
    return {};
}

ArrayPtr Value::toArray() const
{
    if (m_tag == Tag::Array)
        return static_cast<const ArrayHolder *>(m_holder)->array;
    return {};
}

DictionaryPtr Value::toDictionary() const
{
    if (m_tag == Tag::Dictionary)
        return static_cast<const DictionaryHolder *>(m_holder)->dictionary;
    return {};
}

Array *Value::arrayPointer() const
{
    return m_tag == Tag::Array ? static_cast<const ArrayHolder *>(m_holder)->array.get() : nullptr;
}

Dictionary *Value::dictionaryPointer() const
{
    return m_tag == Tag::Dictionary ? static_cast<const DictionaryHolder *>(m_holder)->dictionary.get() : nullptr;
}

QObject *Value::toObject() const
{
    if (m_tag == Tag::Object)
        return static_cast<const ObjectHolder *>(m_holder)->object.data();
    return nullptr;
}

bool Value::operator==(const Value &other) const
{
    const bool numeric = isNumber() || isBoolean();
    const bool otherNumeric = other.isNumber() || other.isBoolean();
    if (numeric && otherNumeric) {
        // One real operand makes the comparison run in floating point; as integers, 1.5 would be
        // cut to 1 and equal 1. Integer 1, real 1.0 and true are all equal to one another.
        if (m_tag == Tag::Real || other.m_tag == Tag::Real)
            return toReal() == other.toReal();
        return toInteger() == other.toInteger();
    }
    const Type kind = type();
    if (kind != other.type())
        return false;
    switch (kind) {
    case Type::Null:
        return true;
    case Type::String: {
        // The same buffer with the same packed length and offset is the same text. Raw strings are
        // left out because their word is not a buffer pointer. Equal strings at different offsets
        // of one pack fall through to the text comparison.
        if (m_tag == other.m_tag && m_length == other.m_length && m_tag != Tag::RawString && m_buffer == other.m_buffer)
            return true;
        const QAnyStringView text = stringView();
        const QAnyStringView otherText = other.stringView();
        // Both views are UTF-16 or Latin-1, one unit per character in either form, so differing
        // sizes rule out equality before any text is read.
        return text.size() == otherText.size() && text == otherText;
    }
    case Type::Date:
        return toDate() == other.toDate();
    case Type::Data:
        return m_length == other.m_length && toData() == other.toData();
    case Type::Array:
        // Copies of one value share a holder and are equal without a walk; separately built values
        // are compared by content.
        return m_holder == other.m_holder || *arrayPointer() == *other.arrayPointer();
    case Type::Dictionary:
        return m_holder == other.m_holder || *dictionaryPointer() == *other.dictionaryPointer();
    case Type::Object:
        return toObject() == other.toObject();
    default:
        return false;
    }
}

Value Value::deepCopy() const
{
    switch (m_tag) {
    case Tag::Array:
        return Value(arrayPointer()->deepCopy());
    case Tag::Dictionary:
        return Value(dictionaryPointer()->deepCopy());
    default:
        // Strings and data may keep sharing their buffer, since changing a copy read out detaches
        // it. An Object value still names the same live object.
        return *this;
    }
}

StringPack::StringPack(qsizetype utf16Units, qsizetype utf16Strings, qsizetype latin1Bytes)
{
    // Offsets have 16 bits in a value, which is why the total is bounded. The assertion is absent
    // from release builds, so callers must compare bytesFor() with kMaxBytes themselves.
    Q_ASSERT(bytesFor(utf16Units, utf16Strings, latin1Bytes) <= kMaxBytes);
    const qsizetype units = utf16Units + utf16Strings;
    m_buffer = allocateTextBuffer(units + (latin1Bytes + 1) / 2, m_units);
    // Latin-1 text starts after all UTF-16 units, including one terminator per string. For 3 units
    // in 2 strings and 5 Latin-1 bytes, units is 5, the buffer holds 8 units and this is 10.
    m_nextByte = units * 2;
}

StringPack::~StringPack()
{
    // Gives up only the pack's own reference; values already handed out keep the buffer alive.
    dropBuffer<char16_t>(m_buffer);
}

Value StringPack::addUtf16(QStringView text)
{
    Value value;
    // Each string ends in a null unit, as Qt's strings do, for whoever asks a copy for one.
    std::memcpy(m_units + m_nextUnit, text.utf16(), size_t(text.size()) * 2);
    m_units[m_nextUnit + text.size()] = u'\0';
    value.m_buffer = m_buffer;
    m_buffer->ref();
    value.m_tag = Value::Tag::SharedString;
    // Length goes in the low 40 bits and the starting unit above them. Adding "ab" and then "c"
    // gives offsets 0 and 3, as the terminator takes unit 2.
    value.m_length = std::uint64_t(text.size()) | std::uint64_t(m_nextUnit) << Value::kTextLengthBits;
    m_nextUnit += text.size() + 1;
    return value;
}

Value StringPack::addLatin1(QLatin1StringView text)
{
    Value value;
    std::memcpy(reinterpret_cast<char *>(m_units) + m_nextByte, text.data(), size_t(text.size()));
    value.m_buffer = m_buffer;
    m_buffer->ref();
    value.m_tag = Value::Tag::Latin1String;
    // The offset is in bytes from the start of the buffer, as latin1Text() expects. No terminator
    // is written, because toString() decodes by length into a string of its own.
    value.m_length = std::uint64_t(text.size()) | std::uint64_t(m_nextByte) << Value::kTextLengthBits;
    m_nextByte += text.size();
    return value;
}

} // namespace tunelo
