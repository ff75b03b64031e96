// Proxy auto-config for the white-list mode: the domains listed below and their subdomains,
// local names and private addresses go direct; everything else goes through the local SOCKS5
// proxy, whose ACL file sends addresses in China direct as well.
//
// This file is served as it stands, so the proxy address carries the default SOCKS5 port of the
// client. Written for the ECMAScript 5 engines that evaluate PAC files; no PAC helper is used.

var proxy = "SOCKS5 127.0.0.1:1086; SOCKS 127.0.0.1:1086; DIRECT";

// Domains that go direct with all their subdomains: local names, then domains in China (a
// top-level domain stands for all of its names). The China list is data from the white-list PAC
// file of the gfw_whitelist project (MIT licence); see rule-lists-sources.md.
var directDomains = [
    "localhost", "local",
    "cn", "zoopda.com", "yixun.com", "jd.com", "zdmimg.com", "appgame.com",
    "qiniucdn.com", "wangyin.com", "gewara.com", "ele.me", "teambition.com", "anquanbao.com",
    "ziroom.com", "guokr.com", "speedtest.net", "huazhu.com", "saraba1st.com", "icson.com",
    "0x110.com", "100tjs.com", "115img.com", "123cha.com", "126.net", "1717388.com",
    "17cdn.com", "17kuxun.com", "198game.com", "1uuc.com", "24quan.com", "293.net",
    "2mdn.net", "360buyimg.com", "360tl.com", "37see.com", "5000pk.com", "51img1.com",
    "51jobcdn.com", "51yes.com", "5d6d.com", "6dad.com", "6rooms.com", "701sou.com",
    "766.com", "859652.com", "968tl.com", "9787.com", "99114.com", "a963.com",
    "acfun.tv", "adnxs.com", "adroll.com", "adsame.com", "adsonar.com", "adtechus.com",
    "alicdn.com", "aliimg.com", "alipayobjects.com", "aliyun.com", "appinn.com", "atdmt.com",
    "atpanel.com", "bdimg.com", "bdstatic.com", "bestb2b.com", "betrad.com", "bjbus.com",
    "blogbus.com", "bluekai.com", "bokee.net", "boosj.com", "brothersoft.com", "cache.netease.com",
    "caing.com", "cctv.com", "cctvcom", "cdn20.com", "changyou.com", "chdbits.org",
    "chetx.com", "chinamobile.com", "chinaren.com", "chiphell.com", "cnepub.com", "cnfol.com",
    "cngba.com", "cntv.net", "cnwest.com", "compete.com", "cqtiyu.com", "didatuan.com",
    "dipan.com", "douban.fm", "doubleclick.net", "dpfile.com", "dream4ever.org", "duapp.com",
    "duomi.com", "dy2018.com", "dytt8.net", "eb80.com", "egou.com", "ellechina.com",
    "et8.org", "eyoudi.com", "fantong.com", "fastcdn.com", "fastif.net", "fat999.com",
    "ffdy.cc", "ftchinese.com", "game3896.com", "gamesville.com", "gamewan.net", "gaopeng.com",
    "getfirebug.com", "gfw.io", "ggmm777.com", "go2map.com", "goodbabygroup.com", "google-analytics.com",
    "gtimg.com", "gy9y.com", "gzmama.com", "haliyuya.com", "harrenmedianetwork.com", "hdslb.com",
    "help.apple.com", "hi-pda.com", "hlwan.net", "homeinns.com", "hoopchina.com", "huochepiao.com",
    "iask.com", "ibm.com", "idailyapp.com", "ifengimg.com", "ifensi.com", "ijinshan.com",
    "img-space.com", "img.cctvpic.com", "imrworldwide.com", "inc.gs", "infzm.com", "invitemedia.com",
    "ipinyou.com", "irs01.com", "irs01.net", "is686.com", "iweek.ly", "james520.com",
    "jandan.net", "jianshu.io", "jiatx.com", "jiepang.com", "jing.fm", "jiuyaoyouxi.com",
    "jjwxc.net", "joqoo.com", "jstv.com", "junshijia.com", "jysq.net", "kandian.com",
    "kandian.net", "kanimg.com", "kankan.com", "keyunzhan.com", "koudai8.com", "ku6cdn.com",
    "ku6img.com", "kuaidi100.com", "kuaiwan.com", "lampdrive.com", "lashouimg.com", "legolas-media.com",
    "letao.com", "local", "localhost", "logmein.com", "lohas.ly", "loli.mg",
    "loli.vg", "love21cn.com", "lvping.com", "lxdns.com", "lycos.com", "lygo.com",
    "mapabc.com", "mathtag.com", "mediaplex.com", "mediav.com", "miaozhen.com", "mlt01.com",
    "mmstat.com", "mookie1.com", "mosso.com", "mozilla.org", "my.cl.ly", "nbweekly.com",
    "ngacn.cc", "njobt.com", "oadz.com", "okbuy.com", "okooo.com", "p5w.net",
    "pcbeta.com", "pixlr.com", "pplive.com", "pr56789.com", "ptlogin2.qq.com", "pubmatic.com",
    "qiyi.com", "qiyipic.com", "qqmail.com", "qstatic.com", "quantserve.com", "qvbuy.com",
    "ranwen.com", "rrimg.com", "rtbidder.net", "sanguosha.com", "scanscout.com", "scorecardresearch.com",
    "serving-sys.com", "sg560.com", "shuangtv.net", "sina.com", "sinaapp.com", "sinaedge.com",
    "sinahk.net", "sinaimg.com", "sinajs.com", "sj-tl.com", "skycn.com", "snsfun.cc",
    "snyu.com", "soufunimg.com", "stackoverflow.com", "staticsdo.com", "synacast.com", "tanx.com",
    "tbcache.com", "tdimg.com", "tencent.com", "thawte.com", "tianyaui.com", "tlbb2.com",
    "tlbb8.com", "tlbbsifu.com", "tremormedia.com", "tudouui.com", "typecho.org", "tvmao.com",
    "umiwi.com", "uusee.com", "v.iask.com", "vcimg.com", "vizu.com", "wandoujia.com",
    "wdjimg.com", "web887.com", "wikipedia.org", "williamlong.info", "woniu.com", "wordpress.org",
    "wrating.com", "wsj.com", "www.renren.com", "xi666.com", "xiachufang.com", "xiami.net",
    "xiaonei.com", "xilu.com", "xiyou53.com", "xiyou54.com", "xlpan.com", "xmfish.com",
    "xn--fiqs8s", "xp9365.com", "xtltt.com", "xungou.com", "ydstatic.com", "yieldmanager.com",
    "yihaodianimg.com", "yintai.com", "yiyi.cc", "ykimg.com", "yocc.net", "youshang.com",
    "youwo123.com", "zaobao.com", "zaojiao.com", "zbjimg.com", "zdface.com", "zhi.hu",
    "zhibo8.com", "zhongsou.net", "zx915.com", "baidu.com", "qq.com", "taobao.com",
    "163.com", "weibo.com", "sohu.com", "youku.com", "soso.com", "ifeng.com",
    "tmall.com", "hao123.com", "tudou.com", "360buy.com", "chinaz.com", "alipay.com",
    "sogou.com", "renren.com", "cnzz.com", "douban.com", "pengyou.com", "58.com",
    "alibaba.com", "56.com", "xunlei.com", "bing.com", "iqiyi.com", "csdn.net",
    "soku.com", "xinhuanet.com", "ku6.com", "aizhan.com", "4399.com", "yesky.com",
    "soufun.com", "youdao.com", "china.com", "hudong.com", "ganji.com", "kaixin001.com",
    "paipai.com", "live.com", "alimama.com", "mop.com", "51.la", "51job.com",
    "dianping.com", "126.com", "admin5.com", "it168.com", "2345.com", "huanqiu.com",
    "arpg2.com", "777wyx.com", "chinanews.com", "letv.com", "jiayuan.com", "39.net",
    "twcczhu.com", "cnblogs.com", "microsoft.com", "dangdang.com", "pchome.net", "pptv.com",
    "vancl.com", "zhaopin.com", "apple.com", "bitauto.com", "etao.com", "qunar.com",
    "eastmoney.com", "yihaodian.com", "115.com", "21cn.com", "blog.163.com", "hupu.com",
    "duowan.com", "52pk.net", "baixing.com", "iteye.com", "verycd.com", "suning.com",
    "discuz.net", "7k7k.com", "mtime.com", "msn.com", "ccb.com", "hc360.com",
    "cmbchina.com", "51.com", "yoka.com", "seowhy.com", "chinabyte.com", "qidian.com",
    "ctrip.com", "cnbeta.com", "tom.com", "tenpay.com", "meituan.com", "120ask.com",
    "ebay.com", "51cto.com", "sdo.com", "meilishuo.com", "17173.com", "xyxy.net",
    "19lou.com", "yiqifa.com", "nuomi.com", "eastday.com", "onlinedown.net", "oschina.net",
    "zhubajie.com", "amazon.com", "babytree.com", "kdnet.net", "docin.com", "qq937.com",
    "tgbus.com", "51buy.com", "nipic.com", "im286.com", "baomihua.com", "doubleclick.com",
    "dh818.com", "ads8.com", "hiapk.com", "ynet.com", "sootoo.com", "mogujie.com",
    "gfan.com", "ppstream.com", "a135.net", "ip138.com", "lashou.com", "crsky.com",
    "iciba.com", "uuzu.com", "tuan800.com", "haodf.com", "youboy.com", "ulink.cc",
    "qiyou.com", "88db.com", "tao123.com", "178.com", "ci123.com", "yolk7.com",
    "tiexue.net", "stockstar.com", "xici.net", "pcpop.com", "linkedin.com", "weiphone.com",
    "doc88.com", "adobe.com", "shangdu.com", "aili.com", "anjuke.com", "360doc.com",
    "cnxad.com", "west263.com", "jiathis.com", "gougou.com", "whlongda.com", "mnwan.com",
    "onetad.com", "duote.com", "55bbs.com", "iloveyouxi.com", "gongchang.com", "meishichina.com",
    "qire123.com", "55tuan.com", "cocoren.com", "xiaomi.com", "phpwind.net", "abchina.com",
    "thethirdmedia.com", "coo8.com", "aliexpress.com", "onlylady.com", "manzuo.com", "elong.com",
    "aibang.com", "10010.com", "3366.com", "28tui.com", "vipshop.com", "1616.net",
    "pp.cc", "jumei.com", "tui18.com", "52tlbb.com", "yinyuetai.com", "eye.rs",
    "baihe.com", "iyaya.com", "imanhua.com", "lusongsong.com", "taobaocdn.com", "leho.com",
    "315che.com", "donews.com", "cqnews.net", "591hx.com", "114la.com", "gamersky.com",
    "tangdou.com", "91.com", "uuu9.com", "xinnet.com", "dedecms.com", "cnmo.com",
    "51fanli.com", "liebiao.com", "yyets.com", "lady8844.com", "newsmth.net", "ucjoy.com",
    "duba.net", "cnki.net", "70e.com", "funshion.com", "qjy168.com", "paypal.com",
    "3dmgame.com", "m18.com", "caixin.com", "linezing.com", "53kf.com", "makepolo.com",
    "dospy.com", "xiami.com", "5173.com", "vjia.com", "hotsales.net", "4738.com",
    "mydrivers.com", "alisoft.com", "titan24.com", "u17.com", "jb51.net", "diandian.com",
    "dzwww.com", "hichina.com", "abang.com", "qianlong.com", "m1905.com", "chinahr.com",
    "zhaodao123.com", "daqi.com", "sourceforge.net", "yaolan.com", "5d6d.net", "fobshanghai.com",
    "q150.com", "l99.com", "ccidnet.com", "aifang.com", "aol.com", "theplanet.com",
    "chinaunix.net", "hf365.com", "ad1111.com", "zhihu.com", "blueidea.com", "net114.com",
    "07073.com", "alivv.com", "mplife.com", "allyes.com", "jqw.com", "netease.com",
    "1ting.com", "yougou.com", "dbank.com", "made-in-china.com", "36kr.com", "wumii.com",
    "zoosnet.net", "xitek.com", "ali213.net", "exam8.com", "jxedt.com", "uniontoufang.com",
    "zqgame.com", "52kmh.com", "yxlady.com", "sznews.com", "longhoo.net", "game3737.com",
    "51auto.com", "booksky.org", "iqilu.com", "ddmap.com", "cncn.com", "ename.net",
    "1778.com", "blogchina.com", "778669.com", "dayoo.com", "ct10000.com", "zhibo8.cc",
    "qingdaonews.com", "zongheng.com", "1o26.com", "oeeee.com", "tiancity.com", "jinti.com",
    "si.kz", "tuniu.com", "xiu.com", "265.com", "gamestlbb.com", "2hua.com",
    "moonbasa.com", "sf-express.com", "qiushibaike.com", "ztgame.com", "yupoo.com", "kimiss.com",
    "cnhubei.com", "pingan.com", "lafaso.com", "rakuten.co.jp", "zhenai.com", "tiao8.info",
    "7c.com", "tianji.com", "kugou.com", "house365.com", "flickr.com", "xiazaiba.com",
    "aipai.com", "sodu.org", "bankcomm.com", "lietou.com", "toocle.com", "fengniao.com",
    "99bill.com", "bendibao.com", "mapbar.com", "nowec.com", "yingjiesheng.com", "comsenz.com",
    "meilele.com", "otwan.com", "61.com", "meizu.com", "readnovel.com", "fenzhi.com",
    "up2c.com", "500wan.com", "fx120.net", "ftuan.com", "17u.com", "lehecai.com",
    "28.com", "bilibili.tv", "huaban.com", "szhome.com", "miercn.com", "fblife.com",
    "chinaw3.com", "smzdm.com", "b2b168.com", "265g.com", "anzhi.com", "chuangelm.com",
    "php100.com", "100ye.com", "hefei.cc", "mumayi.com", "sttlbb.com", "mangocity.com"
];

var FindProxyForURL = (function (domains, proxy) {
    var direct = Object.create(null);
    for (var i = 0; i < domains.length; i++)
        direct[domains[i]] = true;

    function isPrivateIPv4(host) {
        var m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
        if (m === null)
            return false;
        var a = +m[1];
        var b = +m[2];
        return a === 0 || a === 10 || a === 127 || (a === 100 && b >= 64 && b <= 127) || (a === 169 && b === 254)
            || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168);
    }

    // Loopback, unique local (fc00::/7) and link-local (fe80::/10) addresses.
    function isLocalIPv6(host) {
        if (host.indexOf(":") < 0)
            return false;
        var h = host.charAt(0) === "[" ? host.substring(1, host.length - 1) : host;
        return h === "::1" || /^f[cd][0-9a-f]{0,2}:/.test(h) || /^fe[89ab][0-9a-f]?:/.test(h);
    }

    return function (url, host) {
        var h = host.toLowerCase();
        if (h.charAt(h.length - 1) === ".")
            h = h.substring(0, h.length - 1);
        // Names without a dot belong to the local network.
        if (h.indexOf(".") < 0 && h.indexOf(":") < 0)
            return "DIRECT";
        if (isPrivateIPv4(h) || isLocalIPv6(h))
            return "DIRECT";
        // The host and each of its domains: a.b.c, b.c, c.
        var pos = 0;
        for (;;) {
            if (direct[pos === 0 ? h : h.substring(pos)] === true)
                return "DIRECT";
            var dot = h.indexOf(".", pos);
            if (dot < 0)
                return proxy;
            pos = dot + 1;
        }
    };
})(directDomains, proxy);
