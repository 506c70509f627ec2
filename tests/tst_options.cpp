#include <QTest>

#include "app/Options.h"

using namespace Qt::StringLiterals;

class TestOptions : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

void TestOptions::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("ip");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("mac");
    QTest::addColumn<bool>("minimised");

    QTest::newRow("none") << QStringList() << ""_ba << ""_ba << ""_ba << ""_ba << ""_ba << false;
    QTest::newRow("ip only") << QStringList { u"/SlimIP=somehost"_s } << "somehost"_ba << ""_ba
                             << ""_ba << ""_ba << ""_ba << true;
    QTest::newRow("all five")
            << QStringList { u"/SlimIP=10.0.0.2"_s, u"/SlimPort=9191"_s, u"/UserName=my name"_s,
                             u"/Password=p=w"_s, u"/Mac=00:04:20:12:34:56"_s }
            << "10.0.0.2"_ba << "9191"_ba << "my name"_ba << "p=w"_ba << "00:04:20:12:34:56"_ba
            << true;
    QTest::newRow("substring match") << QStringList { u"x/SlimPort=1"_s } << ""_ba << "1"_ba
                                     << ""_ba << ""_ba << ""_ba << true;
    QTest::newRow("case counts") << QStringList { u"/slimport=1"_s } << ""_ba << ""_ba << ""_ba
                                 << ""_ba << ""_ba << true;
    QTest::newRow("no equals gives the whole argument")
            << QStringList { u"/SlimIP"_s } << "/SlimIP"_ba << ""_ba << ""_ba << ""_ba << ""_ba
            << true;
    QTest::newRow("empty value") << QStringList { u"/SlimIP="_s } << ""_ba << ""_ba << ""_ba
                                 << ""_ba << ""_ba << true;
    QTest::newRow("last occurrence wins")
            << QStringList { u"/SlimIP=a"_s, u"/SlimIP=b"_s } << "b"_ba << ""_ba << ""_ba << ""_ba
            << ""_ba << true;
    QTest::newRow("one argument feeds two options")
            << QStringList { u"/SlimIP/SlimPort=7"_s } << "7"_ba << "7"_ba << ""_ba << ""_ba
            << ""_ba << true;
    QTest::newRow("first argument not an option")
            << QStringList { u"playlist.m3u"_s, u"/Mac=p1"_s } << ""_ba << ""_ba << ""_ba << ""_ba
            << "p1"_ba << true;
    QTest::newRow("empty first argument") << QStringList { QString(), u"/UserName=u"_s } << ""_ba
                                          << ""_ba << "u"_ba << ""_ba << ""_ba << false;
}

void TestOptions::parse()
{
    QFETCH(QStringList, args);
    const TOptions options = ParseOptions(args);
    QTEST(options.ServerIP, "ip");
    QTEST(options.ServerPort, "port");
    QTEST(options.UserName, "user");
    QTEST(options.Password, "password");
    QTEST(options.Mac, "mac");
    QTEST(options.StartMinimised, "minimised");
}

QTEST_APPLESS_MAIN(TestOptions)
#include "tst_options.moc"
